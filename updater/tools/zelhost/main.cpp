// zelhost: a stand-in for the host client that loads ZelUpdater.dll. It reads
// one command per line from standard input, calls the extension and prints
// "<command> <result>" for each, so that tests and people can drive the
// extension step by step. See "help" for the commands.
#include "DownloadJob.h"
#include "HostPackets.h"
#include "HostThreads.h"
#include "InstallerCheck.h"
#include "SavedState.h"

#include "updater/include/ZelClientExt.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// The same pair goes to initialize and to the packet, reload, free and shutdown calls, so the
// commands of one run refer to one client.
constexpr DWORD kHostId1 = 0x11;
constexpr DWORD kHostId2 = 0x22;

// A null starter shows how the extension answers without one. Any word other than "none" and
// "other", including the empty one of a bare command, gives the usual starter.
ZelThreadStarter ChooseStarter(const std::string& which)
{
    if (which == "none")
        return nullptr;
    return which == "other" ? &ZelHost::StartThreadInApartmentOther : &ZelHost::StartThreadInApartment;
}

// Measures first, then converts into a string of that size. The length is passed explicitly, so no
// terminating null is counted; an empty text measures 0 and comes back empty.
std::wstring Widen(const std::string& text)
{
    std::wstring wide;
    const int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    wide.resize(static_cast<size_t>(count));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], count);
    return wide;
}

// "name=value" arguments after the command word.
bool TakeOption(const std::string& word, const char* name, std::string& value)
{
    // The "=" belongs to the prefix, so "proxyenabled=1" is not taken for the option "proxy". A
    // word shorter than the prefix does not match, "key=" gives an empty value, and without a
    // match value stays untouched.
    const std::string prefix = std::string(name) + "=";
    if (word.compare(0, prefix.size(), prefix) != 0)
        return false;
    value = word.substr(prefix.size());
    return true;
}

// Fills fields from the words left on the line and fails on the first one that is no known option.
// Words end at a blank, so a value cannot hold one. When an option is repeated, the last one wins.
bool ParseInit(std::istringstream& words, ZelHost::InitFields& fields)
{
    // Only their options set these three flags, so an omitted key is told apart from an empty one
    // given as "key=".
    fields.hasHostKeyPath = false;
    fields.hasHostVersion = false;
    fields.hasUpgradeCode = false;
    std::string word;
    std::string value;
    while (words >> word)
    {
        if (TakeOption(word, "type", value))
        {
            // With "none" the packet has no client type, yet clientType still becomes 1, as for
            // any value but "server"; main later chooses the registry hive by it.
            fields.hasClientType = value != "none";
            fields.clientType = value == "server" ? 0 : 1;
        }
        else if (TakeOption(word, "key", value))
        {
            fields.hasHostKeyPath = true;
            fields.hostKeyPath = Widen(value);
        }
        else if (TakeOption(word, "host", value))
        {
            fields.hasHostVersion = true;
            fields.hostVersion = Widen(value);
        }
        else if (TakeOption(word, "upgrade", value))
        {
            fields.hasUpgradeCode = true;
            fields.upgradeCode = Widen(value);
        }
        else if (TakeOption(word, "proxy", value))
        {
            fields.hasProxy = true;
            // The last colon splits host and port, so "[::1]:8080" gives "[::1]" and 8080. Without
            // a colon, substr up to npos keeps the whole value as the host and the port is 0.
            const size_t colon = value.rfind(':');
            fields.proxy.host = Widen(value.substr(0, colon));
            fields.proxy.port = static_cast<uint16_t>(colon == std::string::npos ? 0 : atoi(value.c_str() + colon + 1));
        }
        else if (TakeOption(word, "proxyenabled", value))
            fields.proxy.enabled = value != "0";
        else if (TakeOption(word, "proxyuser", value))
            fields.proxy.user = Widen(value);
        else if (TakeOption(word, "proxypassword", value))
            fields.proxy.password = Widen(value);
        else
            return false;
    }
    return true;
}

// Works like ParseInit, except that "cert" may be repeated: each one adds a URL, in the order
// given. For the size, strtoul turns text that is no number into 0 and a number beyond 32 bits,
// such as 5000000000, into 4294967295.
bool ParseUpdate(std::istringstream& words, ZelHost::UpdateFields& fields)
{
    std::string word;
    std::string value;
    while (words >> word)
    {
        if (TakeOption(word, "version", value))
            fields.version = Widen(value);
        else if (TakeOption(word, "url", value))
            fields.url = Widen(value);
        else if (TakeOption(word, "size", value))
            fields.fileSize = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 10));
        else if (TakeOption(word, "cert", value))
            fields.extraCertUrls.push_back(Widen(value));
        else
            return false;
    }
    return true;
}

template <class T>
T Entry(HMODULE library, const char* name)
{
    using GenericFunction = void (*)();
    // The step through a plain function pointer type avoids compiler warnings about a cast between
    // unrelated function types. A missing export gives null, which survives both casts and is
    // caught by the check in main.
    return reinterpret_cast<T>(reinterpret_cast<GenericFunction>(GetProcAddress(library, name)));
}

const char kHelp[] =
    "commands (one per line; each prints \"<command> <result>\"):\n"
    "  initdll [other|none]       ZelClientExt_InitDll with this host's thread-start routine\n"
    "  initdllv2 [other|none]     ZelClientExt_InitDllv2 (prints the result and the version)\n"
    "  initdllv3 [other|none|short]  ZelClientExt_InitDllv3 (short: a block of 4 bytes)\n"
    "  initialize type=viewer|server|none [key=PATH] [host=VERSION] [upgrade=CODE]\n"
    "             [proxy=HOST:PORT proxyenabled=0|1 proxyuser=U proxypassword=P]\n"
    "  update TYPE version=V url=U size=N [cert=URL ...]   an update packet of TYPE (17, 21, ...)\n"
    "  noupdate TYPE              a packet saying that no update is offered\n"
    "  empty TYPE                 a packet without update information\n"
    "  reload | free | freedll | shutdown | clients\n"
    "  state [type=viewer|server key=PATH]   the update the extension saved, by default for\n"
    "                             the last initialize's type and key\n"
    "  job [type=viewer|server key=PATH]     state and progress of its saved download job\n"
    "  verify INSTALLER [CERTFILE ...]  the extension's check of an installer\n"
    "  sleep MS | echo TEXT | quit\n";

// The directory part of a path, with its separator.
std::wstring DirectoryOf(const std::wstring& path)
{
    // "C:\x\ZelUpdater.dll" gives "C:\x\", ready to have a file name appended. A bare file name
    // gives an empty directory.
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: zelhost PATH\\ZelUpdater.dll < commands\n" << kHelp;
        return 2;
    }
    // The library stays loaded until the process ends: the freedll command calls an export of the
    // extension and does not unload it.
    HMODULE library = LoadLibraryW(Widen(argv[1]).c_str());
    if (library == nullptr)
    {
        std::cerr << "cannot load " << argv[1] << ": error " << GetLastError() << "\n";
        return 1;
    }
    const auto initDll = Entry<PFN_ZelClientExt_InitDll>(library, "ZelClientExt_InitDll");
    const auto initDllV2 = Entry<PFN_ZelClientExt_InitDllv2>(library, "ZelClientExt_InitDllv2");
    const auto initDllV3 = Entry<PFN_ZelClientExt_InitDllv3>(library, "ZelClientExt_InitDllv3");
    const auto freeDll = Entry<PFN_ZelClientExt_FreeDll>(library, "ZelClientExt_FreeDll");
    const auto initialize = Entry<PFN_ZelClientExt_Initialize>(library, "ZelClientExt_Initialize");
    const auto shutdown = Entry<PFN_ZelClientExt_Shutdown>(library, "ZelClientExt_Shutdown");
    const auto free = Entry<PFN_ZelClientExt_Free>(library, "ZelClientExt_Free");
    const auto reload = Entry<PFN_ZelClientExt_ReloadSettings>(library, "ZelClientExt_ReloadSettings");
    const auto onPacket = Entry<PFN_ZelClientExt_OnPacket>(library, "ZelClientExt_OnPacket");
    // This is the decorated name of a 32-bit __stdcall function that takes 4 bytes of arguments.
    const auto clients = Entry<PFN_GetClientsArray>(library, "_GetClientsArray@4");
    // All exports are checked before the first command, so the branches below call them without
    // testing for null.
    if (!initDll || !initDllV2 || !initDllV3 || !freeDll || !initialize || !shutdown || !free || !reload ||
        !onPacket || !clients)
    {
        std::cerr << "an export is missing\n";
        return 1;
    }

    // Where the extension keeps its state: the hive of the last initialize's
    // client type and its product key.
    bool initialized = false;
    // Only a starting value: until an initialize has run, state and job fail unless the line names
    // a key.
    HKEY stateRoot = HKEY_CURRENT_USER;
    std::wstring hostKeyPath;

    std::string line;
    while (std::getline(std::cin, line))
    {
        // Input with CRLF line ends can leave a carriage return, which would otherwise become part
        // of the last word.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string command;
        // A blank line has no command word and gets no answer.
        if (!(words >> command))
            continue;
        std::string argument;
        // Stays negative unless a branch sets it, so unknown commands, bad options and packets
        // that could not be built share the "error" answer at the end of the loop.
        long result = -1;
        std::string extra;
        if (command == "initdll")
        {
            words >> argument;
            result = initDll(0, ChooseStarter(argument), 0);
        }
        else if (command == "initdllv2")
        {
            words >> argument;
            // Starts at 0, which is what gets printed when the call writes no version.
            DWORD version = 0;
            result = initDllV2(0, &version, ChooseStarter(argument), 0);
            extra = " version=" + std::to_string(version);
        }
        else if (command == "initdllv3")
        {
            words >> argument;
            DWORD version = 0;
            ZelClientExtInitBlock block = {sizeof(block), ChooseStarter(argument), 0};
            // ChooseStarter gave "short" the usual starter already; what changes is the size
            // field, which now claims 4 bytes although the whole block is still there.
            if (argument == "short")
                block = {4, &ZelHost::StartThreadInApartment, 0};
            result = initDllV3(0, &version, &block);
            extra = " version=" + std::to_string(version);
        }
        else if (command == "initialize")
        {
            ZelHost::InitFields fields;
            ZelHost::Bytes packet;
            // Parsing and building come first, so a faulty line does not reach the extension and
            // leaves the remembered hive and key as they were.
            if (ParseInit(words, fields) && ZelHost::BuildInitPacket(fields, packet))
            {
                result = initialize(kHostId1, kHostId2, 0, packet.data(), static_cast<DWORD>(packet.size()));
                // Set whatever initialize returned, so that state and job can look into the
                // registry after a failed call as well.
                initialized = true;
                stateRoot = fields.clientType == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
                hostKeyPath = fields.hostKeyPath;
            }
        }
        else if (command == "update" || command == "noupdate" || command == "empty")
        {
            // Taken off the line before ParseUpdate, which would refuse a bare number as an
            // unknown option. The type stays 0 when the line has none.
            DWORD type = 0;
            words >> type;
            ZelHost::Bytes packet;
            ZelHost::UpdateFields fields;
            bool built = false;
            if (command == "update")
                built = ParseUpdate(words, fields) && ZelHost::BuildUpdatePacket(fields, packet);
            else if (command == "noupdate")
                built = ZelHost::BuildNoUpdatePacket(packet);
            else
                built = ZelHost::BuildEmptyUpdatePacket(packet);
            if (built)
                result = onPacket(kHostId1, kHostId2, type, packet.data(), static_cast<DWORD>(packet.size()));
        }
        else if (command == "reload")
            result = reload(kHostId1, kHostId2);
        else if (command == "free")
            result = free(kHostId1, kHostId2);
        else if (command == "freedll")
            result = freeDll();
        else if (command == "shutdown")
            result = shutdown(kHostId1, kHostId2);
        else if (command == "clients")
            result = clients(0);
        else if (command == "state" || command == "job")
        {
            // Another host's state when named; this host's by default.
            HKEY root = stateRoot;
            // Hive and key are replaced independently: after a viewer's initialize, "state
            // type=server" looks for the same key path under HKEY_LOCAL_MACHINE. The remembered
            // values themselves do not change.
            std::wstring keyPath = hostKeyPath;
            bool named = initialized;
            bool parsed = true;
            std::string word;
            std::string value;
            while (words >> word)
            {
                // A type other than viewer or server fails this condition, ends in the last branch
                // and makes the command an error.
                if (TakeOption(word, "type", value) && (value == "viewer" || value == "server"))
                    root = value == "server" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
                else if (TakeOption(word, "key", value))
                {
                    keyPath = Widen(value);
                    named = true;
                }
                else
                    parsed = false;
            }
            std::string values;
            std::wstring jobId;
            // Also true when nothing is saved: "state" then prints a bare 1, and "job" finds no
            // id. A bad option, a missing key path or a registry error leaves result at -1.
            if (parsed && named && ZelHost::DescribeSavedState(root, keyPath, values, jobId))
            {
                if (command == "state")
                    result = 1;
                else if (jobId.empty())
                {
                    // Having no saved job is an answer of 0, not an error. The saved values were
                    // read only for the id, so they are dropped from the output.
                    result = 0;
                    values.clear();
                }
                else
                    result = ZelHost::DescribeDownloadJob(DirectoryOf(Widen(argv[1])) + L"Downloader.dll", jobId,
                                                          values)
                                 ? 1
                                 : 0;
                if (!values.empty())
                    extra = " " + values;
            }
        }
        else if (command == "verify")
        {
            std::string installer;
            std::vector<std::wstring> certificateFiles;
            std::string file;
            // The result tells whether the check could run, so a rejected installer prints 1 too,
            // and a reader has to look at the verdict behind it. Without an installer path the
            // answer is "error".
            if (words >> installer)
            {
                while (words >> file)
                    certificateFiles.push_back(Widen(file));
                std::string verdict;
                result = ZelHost::DescribeInstallerCheck(Widen(installer), certificateFiles, verdict) ? 1 : 0;
                if (!verdict.empty())
                    extra = " " + verdict;
            }
        }
        else if (command == "sleep")
        {
            // Without a number the wait is 0 milliseconds.
            DWORD milliseconds = 0;
            words >> milliseconds;
            Sleep(milliseconds);
            result = 1;
        }
        else if (command == "echo")
        {
            // getline keeps the blank after the command word, so "echo hello" prints "echo 1
            // hello" with no separator added.
            std::getline(words, extra);
            result = 1;
        }
        else if (command == "quit")
            break;
        else if (command == "help")
        {
            // Skips the common answer, so help prints no result line.
            std::cout << kHelp;
            continue;
        }
        // A negative result of an extension call also shows as "error". std::endl flushes each
        // answer, so a program driving this one through pipes can read it before it sends the next
        // command.
        if (result < 0)
            std::cout << command << " error" << std::endl;
        else
            std::cout << command << " " << result << extra << std::endl;
    }
    // Reached by quit or at the end of the input. Failed commands do not change the exit code; 1
    // and 2 are for a library that cannot be used and for wrong arguments.
    return 0;
}
