// A connection over the scripted provider with its log captured: the common ground of the connection-layer tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection/uKdExConnection.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedProvider.h"

namespace kdn2::test {

class ConnectionFixture : public ::testing::Test {
protected:
    ConnectionFixture()
    {
        m_Logger.Start(m_Dir.file("connection.log"));
        conn.SetLogger(&m_Logger);
        conn.SetProviderFactory([this](TKdProviderKind kind, TKdExConnection& c) {
            kinds.push_back(kind);
            return std::make_unique<TScriptedProvider>(c, backend);
        });
    }
    ~ConnectionFixture() override { conn.SetLogger(nullptr); }

    // Connects with a connection string and a dialect object.
    void ConnectWith(const std::string& connectionString, TDBVendorOp* vendorOp = nullptr)
    {
        conn.SetConnectionString(connectionString);
        conn.Connect();
        conn.SetVendorOp(vendorOp);
    }

    // The log so far as "<level letter>|<text>" lines; stops the logger.
    std::vector<std::string> LogLines()
    {
        m_Logger.Terminate();
        std::vector<std::string> lines;
        for (const std::string& line : SplitLines(ReadBytes(m_Dir.file("connection.log")))) {
            // "yyyy/MM/dd hh:mm:ss.zzz : I : text"
            const size_t first = line.find(" : ");
            if (first == std::string::npos || line.size() < first + 7) continue;
            lines.push_back(line.substr(first + 3, 1) + "|" + line.substr(first + 7));
        }
        return lines;
    }

    // The log lines at or above info level.
    std::vector<std::string> InfoLines()
    {
        std::vector<std::string> out;
        for (auto& line : LogLines())
            if (line[0] != 'D') out.push_back(line);
        return out;
    }

    std::shared_ptr<TScriptedBackend> backend = std::make_shared<TScriptedBackend>();
    std::vector<TKdProviderKind> kinds;
    TempDir m_Dir;
    TLogger m_Logger;
    TKdExConnection conn;
};

} // namespace kdn2::test
