// Stands in for the maker's console network scanner in the tool's tests.
// Takes "/r:RANGES" (comma-separated "address/prefix" entries) and prints one
// device row for each address named there, among rows a tool must not pick:
// a foreign maker, the maker in lower case, and a row one field short.
// Rows end in CR LF as a Windows console's do and arrive in separate writes.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr auto kPauseBetweenWrites = std::chrono::milliseconds(20);

void writeRow(const std::string& row)
{
    std::fputs(row.c_str(), stdout);
    std::fflush(stdout);
    std::this_thread::sleep_for(kPauseBetweenWrites);
}

std::vector<std::string> addressesOf(const std::string& ranges)
{
    std::vector<std::string> addresses;
    std::size_t start = 0;
    while (start <= ranges.size())
    {
        std::size_t end = ranges.find(',', start);
        if (end == std::string::npos)
            end = ranges.size();
        const std::string entry = ranges.substr(start, end - start);
        const std::string address = entry.substr(0, entry.find('/'));
        if (!address.empty())
            addresses.push_back(address);
        start = end + 1;
    }
    return addresses;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string prefix = "/r:";
    if (argc != 2 || std::string(argv[1]).rfind(prefix, 0) != 0)
    {
        std::fputs("usage: hostvane_console /r:RANGES\n", stderr);
        return 2;
    }

    writeRow("Status|Name|Group|Workgroup|IP|MAC|Comment|Manufacturer\r\n");
    writeRow("Alive|printer|||192.0.2.10|00-11-22-33-44-55||Other Corp.\r\n"
             "Alive|lowercase|||192.0.2.11|00-11-22-33-44-56||zintrox ltd.\r\r\n");
    int number = 1;
    for (const std::string& address : addressesOf(std::string(argv[1]).substr(prefix.size())))
    {
        writeRow("Alive|tvx-" + std::to_string(number) + "|||  " + address +
                 "  |02-00-00-00-00-0" + std::to_string(number % 10) + "||Zintrox Ltd.\r\n");
        ++number;
    }
    writeRow("Alive|short|||192.0.2.12|00-11-22-33-44-57|Zintrox Ltd.\r\n");
    return 0;
}
