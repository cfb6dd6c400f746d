// Domains of the ER model: the target database kinds, user-defined domains and the decoder that turns a domain
// reference ("*NAME" or "@VARCHAR(20)") into the type text of one target database.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/uSysUtils.h"

namespace kdn2 {

// The target database kind of an ER document; the ordinals are stored in the ER file.
enum TRDBMSType : uint8_t {
    rtOracle,
    rtDB2,
    rtSQLServer2000,
    rtSQLServer2005,
    rtSQLServer2008,
    rtSQLServer2016,
    rtMySQL,
    rtPostgreSQL,
    // No target: kept last, so that kRDBMSTypeCount counts every member above it. A new target goes above this line
    // (its ordinal is stored in files, so never between two others).
    rtEndOfTargets
};
// Number of TRDBMSType members that are targets.
inline constexpr int kRDBMSTypeCount = rtEndOfTargets;

// What a target answers (er/uERTarget.h).
struct TERTarget;

// The RDBMS type name of a kind ("Oracle Database", "IBM DB2", ...); empty for a value outside the enumeration.
std::string RDBMSTypeNameOf(int nType);
// The display label of a kind ("IBM Db2", "Microsoft SQL Server 2016 ～", ...); empty outside the enumeration.
std::string RDBMSTypeLabelOf(int nType);

// One user-defined domain of a document.
class TERDomain {
public:
    // The key by which a column refers to the domain ("*" and this name).
    std::string Name;
    // A column name the domain suggests.
    std::string ColumnName;
    // The type the domain stands for; may itself be a default-domain reference.
    std::string DataType;
    // Free comment.
    std::string Comment;
};

// Domain name to domain, compared exactly; the document owns the domains, the dictionary only refers to them.
using TERDomainDictionary = std::unordered_map<std::string, TERDomain*>;

// A column's type names a user or default domain the document does not have.
class EERDomainNotFound : public Exception {
public:
    using Exception::Exception;
};

// Turns domain references into the type text of one target database.
class TERDomainDecoder {
public:
    // A decoder for rdbmsType; bSQLServerDecimal and bMySQLDecimal choose DECIMAL over REAL / DOUBLE.
    TERDomainDecoder(TRDBMSType rdbmsType, bool bSQLServerDecimal, bool bMySQLDecimal);

    // The target database.
    TRDBMSType RDBMSType() const;

    // The type text of sFieldType for the target: "*NAME" through dicUserDomains (may be null), then "@NAME(args)"
    // through the default-domain table; other text unchanged. Raises EERDomainNotFound on a missing domain;
    // sFieldName only names the column in that message.
    std::string DecodeType(const TERDomainDictionary* dicUserDomains, std::string_view sFieldType,
                           std::string_view sFieldName) const;

    // The ten default-domain references "@VARCHAR" ... "@BOOLEAN", in pick-list order.
    static const TStringList& GetDefaultDomainList();

private:
    const TERTarget* m_Target;
    std::map<std::string, std::string, std::less<>> m_dicDefaultDmain;
};

} // namespace kdn2
