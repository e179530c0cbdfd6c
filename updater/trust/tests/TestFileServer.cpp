/*
 * Serves byte vectors from memory over loopback HTTP. The constructor opens the listener and
 * starts one thread, which accepts a connection, answers it and closes it before taking the next.
 * Tests call in from their own thread, so the file map and the request counts are shared under one
 * mutex. The destructor ends the thread by closing the listener.
 */
#include "TestFileServer.h"

#include <ws2tcpip.h>

namespace ZelUpdater
{
namespace
{

constexpr size_t kMaxRequestBytes = 16384;

bool SendAll(SOCKET socket, const char* data, size_t size)
{
    while (size > 0)
    {
        // send may take only part of the data, so the loop goes on from the first byte not yet
        // sent.
        const int sent = send(socket, data, static_cast<int>(size), 0);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

CTestFileServer::CTestFileServer()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return;
    m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one; getsockname below reads it back for Url.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (m_listener == INVALID_SOCKET || bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listener, SOMAXCONN) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    // Started last, because the thread uses the listener at once and a failed setup must leave no
    // thread behind.
    m_thread = std::thread(&CTestFileServer::Serve, this);
}

CTestFileServer::~CTestFileServer()
{
    // Closing the listener makes the pending accept fail, which is how Serve returns; joining
    // first would wait forever.
    if (m_listener != INVALID_SOCKET)
        closesocket(m_listener);
    if (m_thread.joinable())
        m_thread.join();
    WSACleanup();
}

std::wstring CTestFileServer::Url(const std::string& name) const
{
    return L"http://127.0.0.1:" + std::to_wstring(m_port) + L"/" + std::wstring(name.begin(), name.end());
}

void CTestFileServer::SetFile(const std::string& name, std::vector<BYTE> bytes)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_files[name] = std::move(bytes);
}

int CTestFileServer::RequestCount(const std::string& name)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A name never requested gets an entry of 0 here, which is why this method is not const.
    return m_requests[name];
}

void CTestFileServer::Serve()
{
    for (;;)
    {
        const SOCKET client = accept(m_listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            return;
        Answer(client);
        shutdown(client, SD_SEND);
        closesocket(client);
    }
}

void CTestFileServer::Answer(SOCKET client)
{
    std::string request;
    char chunk[1024];
    // A request may arrive in pieces, so reading goes on until the blank line that ends the
    // headers or until the size limit.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes)
    {
        const int received = recv(client, chunk, sizeof(chunk), 0);
        if (received <= 0)
            return;
        request.append(chunk, static_cast<size_t>(received));
    }
    // "GET /name HTTP/1.1"
    const size_t pathStart = request.find(" /");
    // Without a path, pathStart + 1 wraps to 0; the search stays valid and the next check rejects
    // the request.
    const size_t pathEnd = request.find(' ', pathStart + 1);
    if (request.compare(0, 4, "GET ") != 0 || pathStart == std::string::npos || pathEnd == std::string::npos)
        return;
    // For "GET /setup.exe HTTP/1.1" pathStart is 3 and pathEnd 14, so 9 characters from index 5
    // give "setup.exe".
    const std::string name = request.substr(pathStart + 2, pathEnd - pathStart - 2);

    std::vector<BYTE> body;
    bool found = false;
    {
        // The body is copied under the lock and sent after it, so a slow client does not block
        // SetFile.
        std::lock_guard<std::mutex> hold(m_lock);
        // Counted before the lookup, so requests answered with 404 count too.
        ++m_requests[name];
        const auto file = m_files.find(name);
        if (file != m_files.end())
        {
            body = file->second;
            found = true;
        }
    }
    const std::string header = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                               "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (SendAll(client, header.data(), header.size()) && !body.empty())
        SendAll(client, reinterpret_cast<const char*>(body.data()), body.size());
}

}  // namespace ZelUpdater
