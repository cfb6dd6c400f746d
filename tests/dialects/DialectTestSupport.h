// Ground shared by the dialect tests: a scripted connection opened as one provider kind or the other, the calls the
// dialect made, its log lines, and the environment and options a recognition reads, restored afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "base/uOption.h"
#include "connection/ConnectionFixture.h"

namespace kdn2::test {

// A text value of a scripted row.
inline TVariant S(const char* text) { return TVariant(std::string(text)); }

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv()
    {
        for (const auto& [name, value] : m_Saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        tzset();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // An empty value unsets the variable.
    void Set(const std::string& name, const std::string& value)
    {
        if (!m_Saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            m_Saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
        tzset();
    }

private:
    std::map<std::string, std::optional<std::string>> m_Saved;
};

class DialectFixture : public ConnectionFixture {
protected:
    DialectFixture()
        : m_nSqlTimeout(Option().SqlTimeout), m_bMySqlUsingSchema(Option().MySqlUsingSchema),
          m_sOracleSessionParams(Option().OracleSessionParams)
    {
        Option().SqlTimeout = 60;
        Option().MySqlUsingSchema = true;
        // Nine hours east unless a test says otherwise; POSIX zone texts need no time-zone database.
        env.Set("TZ", "JST-9");
        for (const char* name :
             {"NLS_LANG", "NLS_DATE_FORMAT", "NLS_CURRENCY", "NLS_ISO_CURRENCY", "NLS_NUMERIC_CHARACTERS",
              "NLS_CALENDAR", "NLS_DATE_LANGUAGE", "NLS_CHARACTERSET", "NLS_SORT", "NLS_TIME_FORMAT",
              "NLS_TIMESTAMP_FORMAT", "NLS_TIME_TZ_FORMAT", "NLS_TIMESTAMP_TZ_FORMAT", "NLS_DUAL_CURRENCY",
              "NLS_NCHAR_CHARACTERSET", "NLS_COMP", "NLS_LENGTH_SEMANTICS", "NLS_NCHAR_CONV_EXCP"})
            env.Set(name, "");
    }
    ~DialectFixture() override
    {
        Option().SqlTimeout = m_nSqlTimeout;
        Option().MySqlUsingSchema = m_bMySqlUsingSchema;
        Option().OracleSessionParams = m_sOracleSessionParams;
    }

    // Opens the scripted connection; an internal-provider string when type is not iptUnknown, else an ADO one.
    // The calls of the connect itself are forgotten.
    void Open(const std::string& connectionString, TInternalDBProviderType type = iptUnknown)
    {
        backend->ProviderType = type;
        conn.SetConnectionString(connectionString);
        conn.Connect();
        backend->Calls.clear();
    }

    // "Op:Text" of every call since Open.
    TStringList Calls() const { return backend->CallTexts(); }

    // The dialect's own log lines as "<level>|<text>"; the connection's own lines (" : Connect Database start",
    // record counts) are left out.
    TStringList DialectLog()
    {
        TStringList out;
        for (auto& line : InfoLines())
            if (line.compare(1, 4, "| : ") != 0) out.push_back(line);
        return out;
    }

    ScopedEnv env;

private:
    int32_t m_nSqlTimeout;
    bool m_bMySqlUsingSchema;
    std::string m_sOracleSessionParams;
};

} // namespace kdn2::test
