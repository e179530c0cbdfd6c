#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ZelUpdater
{

// A minimal HTTP server on 127.0.0.1 inside the test process: GET /NAME answers
// the bytes last set for NAME (404 for others), one request per connection.
// Tests change a file between downloads and count the requests per name.
class CTestFileServer
{
public:
    CTestFileServer();
    ~CTestFileServer();
    CTestFileServer(const CTestFileServer&) = delete;
    CTestFileServer& operator=(const CTestFileServer&) = delete;

    bool IsRunning() const { return m_port != 0; }
    std::wstring Url(const std::string& name) const;
    void SetFile(const std::string& name, std::vector<BYTE> bytes);
    int RequestCount(const std::string& name);

private:
    void Serve();
    void Answer(SOCKET client);

    SOCKET m_listener = INVALID_SOCKET;
    uint16_t m_port = 0;
    std::mutex m_lock;
    std::map<std::string, std::vector<BYTE>> m_files;
    std::map<std::string, int> m_requests;
    std::thread m_thread;
};

}  // namespace ZelUpdater
