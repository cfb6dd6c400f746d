// Domains of the ER model and the domain decoder.
#include "er/uERDomainDecoder.h"

#include <array>

#include "er/uERCommon.h"
#include "er/uERTarget.h"

namespace kdn2 {

namespace {

// The position of each name picks the matching entry of the target's DefaultDomainTypes; the
// static_assert below checks only that the two have the same size. This order is also the
// pick-list order.
constexpr std::array<const char*, 10> kDefaultDomainNames = {"VARCHAR", "CHAR", "DECIMAL", "INT",      "FLOAT",
                                                             "DOUBLE",  "DATE", "TIME",    "DATETIME", "BOOLEAN"};

} // namespace

// The range check turns a stored ordinal outside the enumeration into an empty name instead of an
// out-of-range lookup.
std::string RDBMSTypeNameOf(int nType)
{
    return nType >= 0 && nType < kRDBMSTypeCount ? ERTargetOf(static_cast<TRDBMSType>(nType)).Name : "";
}

std::string RDBMSTypeLabelOf(int nType)
{
    return nType >= 0 && nType < kRDBMSTypeCount ? ERTargetOf(static_cast<TRDBMSType>(nType)).Label : "";
}

TERDomainDecoder::TERDomainDecoder(TRDBMSType rdbmsType, bool bSQLServerDecimal, bool bMySQLDecimal)
    : m_Target(&ERTargetOf(rdbmsType))
{
    // DECIMAL stays available unless the target has a decimal option and the matching switch is
    // off.
    bool decimal = true;
    switch (m_Target->DecimalOption) {
    case TERDecimalOption::None: break;
    case TERDecimalOption::SQLServer: decimal = bSQLServerDecimal; break;
    case TERDecimalOption::MySQL: decimal = bMySQLDecimal; break;
    }
    static_assert(kDefaultDomainNames.size() == std::tuple_size_v<decltype(TERTarget::DefaultDomainTypes)>);
    for (size_t i = 0; i < kDefaultDomainNames.size(); ++i) {
        const bool decimalColumn = std::string_view(kDefaultDomainNames[i]) == "DECIMAL";
        // When decimal is off, the DECIMAL entry takes the target's DecimalFallback type instead
        // of its table type.
        m_dicDefaultDmain.emplace(kDefaultDomainNames[i], decimalColumn && !decimal ? m_Target->DecimalFallback
                                                                                    : m_Target->DefaultDomainTypes[i]);
    }
}

TRDBMSType TERDomainDecoder::RDBMSType() const { return m_Target->Type; }

std::string TERDomainDecoder::DecodeType(const TERDomainDictionary* dicUserDomains, std::string_view sFieldType,
                                         std::string_view sFieldName) const
{
    std::string t(sFieldType);
    // User domains resolve first, by exact name. The domain's DataType may itself be an "@"
    // reference, which the next stage then decodes. A missing domain, a null entry or an empty
    // DataType all raise EERDomainNotFound.
    if (!t.empty() && t[0] == '*') {
        const std::string name = t.substr(1);
        t.clear();
        if (dicUserDomains) {
            const auto it = dicUserDomains->find(name);
            if (it != dicUserDomains->end() && it->second) t = it->second->DataType;
        }
        if (t.empty())
            throw EERDomainNotFound(FormatIndexed(ermsg::kUserDomainNotFound, {name, std::string(sFieldName)}));
    }
    if (!t.empty() && t[0] == '@') {
        const std::string r = t.substr(1);
        // "@VARCHAR(20)" splits into the name "VARCHAR" and the arguments "(20)". The map compares
        // names exactly, so "@varchar" is not found.
        const size_t paren = r.find('(');
        const std::string args = paren == std::string::npos ? std::string() : r.substr(paren);
        const std::string name = paren == std::string::npos ? r : r.substr(0, paren);
        const auto it = m_dicDefaultDmain.find(name);
        if (it == m_dicDefaultDmain.end())
            throw EERDomainNotFound(FormatIndexed(ermsg::kDefaultDomainNotFound, {name, std::string(sFieldName)}));
        t = it->second;
        if (!m_Target->RealTakesPrecision && SameText(t, "REAL")) {
            // REAL takes no precision there.
        } else if (m_Target->FloatKeepsPrecision && SameText(name, "float") && !args.empty()) {
            t = "float" + args;
        } else if (t.find('(') != std::string::npos) {
            // A type that already carries its size (NUMBER(10)) keeps it: NUMBER(10)(5) is no type.
        } else {
            // A plain table type T takes the reference's arguments, so T with "(20)" gives T(20);
            // with no arguments it is returned as it stands.
            t += args;
        }
    }
    return t;
}

const TStringList& TERDomainDecoder::GetDefaultDomainList()
{
    // The list is built once, on the first call, and every name in it carries the "@" prefix.
    static const TStringList list = [] {
        TStringList l;
        for (const char* name : kDefaultDomainNames) l.push_back(std::string("@") + name);
        return l;
    }();
    return list;
}

} // namespace kdn2
