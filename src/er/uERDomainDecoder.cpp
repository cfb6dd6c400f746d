// Domains of the ER model and the domain decoder.
#include "er/uERDomainDecoder.h"

#include <array>

#include "er/uERCommon.h"

namespace kdn2 {

namespace {

struct TRDBMSTypeText {
    const char* Name;
    const char* Label;
};

constexpr std::array<TRDBMSTypeText, kRDBMSTypeCount> kRDBMSTypes = {{
    {"Oracle Database", "Oracle Database"},
    {"IBM DB2", "IBM Db2"},
    {"Microsoft SQL Server 2000", "Microsoft SQL Server 2000"},
    {"Microsoft SQL Server 2005", "Microsoft SQL Server 2005"},
    {"Microsoft SQL Server 2008", "Microsoft SQL Server 2008"},
    {"Microsoft SQL Server 2016", "Microsoft SQL Server 2016 \xEF\xBD\x9E"},
    {"MySQL", "MySQL"},
    {"PostgreSQL", "PostgreSQL"},
}};

constexpr std::array<const char*, 10> kDefaultDomainNames = {"VARCHAR", "CHAR", "DECIMAL", "INT",      "FLOAT",
                                                             "DOUBLE",  "DATE", "TIME",    "DATETIME", "BOOLEAN"};

} // namespace

std::string RDBMSTypeNameOf(int nType)
{
    return nType >= 0 && nType < kRDBMSTypeCount ? kRDBMSTypes[static_cast<size_t>(nType)].Name : "";
}

std::string RDBMSTypeLabelOf(int nType)
{
    return nType >= 0 && nType < kRDBMSTypeCount ? kRDBMSTypes[static_cast<size_t>(nType)].Label : "";
}

TERDomainDecoder::TERDomainDecoder(TRDBMSType rdbmsType, bool bSQLServerDecimal, bool bMySQLDecimal)
    : m_RDBMSType(rdbmsType)
{
    // Columns in the order of kDefaultDomainNames.
    std::array<const char*, 10> types{};
    switch (rdbmsType) {
    case rtOracle:
        types = {"VARCHAR2", "CHAR", "NUMBER", "NUMBER(10)", "NUMBER", "NUMBER", "DATE", "DATE", "DATE", "NUMBER(1)"};
        break;
    case rtDB2:
        types = {"VARCHAR", "CHAR", "DECIMAL", "INTEGER", "FLOAT", "DOUBLE", "DATE", "TIME", "TIMESTAMP", "BOOLEAN"};
        break;
    case rtSQLServer2000:
    case rtSQLServer2005:
        types = {"VARCHAR", "CHAR", "DECIMAL", "INTEGER", "REAL", "FLOAT", "DATETIME", "DATETIME", "DATETIME", "BIT"};
        break;
    case rtSQLServer2008:
    case rtSQLServer2016:
        types = {"VARCHAR", "CHAR", "DECIMAL", "INTEGER", "REAL", "FLOAT", "DATE", "TIME", "DATETIME", "BIT"};
        break;
    case rtMySQL:
        types = {"VARCHAR", "CHAR", "DECIMAL", "INT", "FLOAT", "DOUBLE", "DATE", "TIME", "DATETIME", "BOOLEAN"};
        break;
    case rtPostgreSQL:
        types = {"character varying", "character", "numeric", "integer",   "real",
                 "double precision",  "date",      "time",    "timestamp", "BOOLEAN"};
        break;
    }
    if (IsSQLServer(rdbmsType) && !bSQLServerDecimal) types[2] = "REAL";
    if (rdbmsType == rtMySQL && !bMySQLDecimal) types[2] = "DOUBLE";
    for (size_t i = 0; i < kDefaultDomainNames.size(); ++i) m_dicDefaultDmain.emplace(kDefaultDomainNames[i], types[i]);
}

std::string TERDomainDecoder::DecodeType(const TERDomainDictionary* dicUserDomains, std::string_view sFieldType,
                                         std::string_view sFieldName) const
{
    std::string t(sFieldType);
    if (!t.empty() && t[0] == '*') {
        const std::string name = t.substr(1);
        t.clear();
        if (dicUserDomains) {
            const auto it = dicUserDomains->find(name);
            if (it != dicUserDomains->end() && it->second) t = it->second->DataType;
        }
        if (t.empty()) throw Exception(FormatIndexed(ermsg::kUserDomainNotFound, {name, std::string(sFieldName)}));
    }
    if (!t.empty() && t[0] == '@') {
        const std::string r = t.substr(1);
        const size_t paren = r.find('(');
        const std::string args = paren == std::string::npos ? std::string() : r.substr(paren);
        const std::string name = paren == std::string::npos ? r : r.substr(0, paren);
        const auto it = m_dicDefaultDmain.find(name);
        if (it == m_dicDefaultDmain.end())
            throw Exception(FormatIndexed(ermsg::kDefaultDomainNotFound, {name, std::string(sFieldName)}));
        t = it->second;
        if (IsSQLServer(m_RDBMSType) && SameText(t, "REAL")) {
            // REAL takes no precision on SQL Server.
        } else if (m_RDBMSType == rtPostgreSQL && SameText(name, "float") && !args.empty()) {
            t = "float" + args;
        } else if (t.find('(') != std::string::npos) {
            // A type that already carries its size (NUMBER(10)) keeps it: NUMBER(10)(5) is no type.
        } else {
            t += args;
        }
    }
    return t;
}

const TStringList& TERDomainDecoder::GetDefaultDomainList()
{
    static const TStringList list = [] {
        TStringList l;
        for (const char* name : kDefaultDomainNames) l.push_back(std::string("@") + name);
        return l;
    }();
    return list;
}

} // namespace kdn2
