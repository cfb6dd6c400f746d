// What a connection string asks of TLS, read once from its entries for every road: the settings each internal back
// end opens with, and the refusals every road shares before any connection is made.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uSysUtils.h"
#include "dbaccess/uDbAccess.h"

namespace kdn2 {

// The value of key as every road reads an entry: the name in any case with blanks around it, the value without the
// blanks around it; nullopt when no entry names key. The entries hold values already read out of their braces (as
// ConnectionStringToList gives them), so a brace left is the value's own. A
// key written twice with values that differ (a mode or switch in any case, a file name exactly) ends the run naming
// it: whichever a reader took would decide for the writer.
std::optional<std::string> ReadTlsEntry(const TStringList& entries, std::string_view key);

// An on-off TLS key ("True" or "False" in any case, read as ReadTlsEntry reads it); nullopt when not given or empty.
std::optional<bool> ReadTlsOnOff(const TStringList& entries, std::string_view key);

// Whether a road reads key as a TLS setting: the program's TLS keys and the drivers' own that other roads read too.
bool IsTlsKeyOfSomeRoad(std::string_view key);

// PostgreSQL: libpq's sslmode and the certificates it loads; Tls.Enabled is false for "disable".
struct TPgTlsChoice {
    std::string SslMode;
    TDbTlsSettings Tls;
};
TPgTlsChoice ChoosePostgreSqlTls(const TStringList& entries);

// MySQL and MariaDB: the settings of a connection that asks for TLS (EnableSSL=True, SSLMODE=require or a verify-
// mode, or SSLCACert alone); Enabled false otherwise, with Declined naming the entry that asked for no TLS (without
// one, TLS when the server offers it).
TDbTlsSettings ChooseMySqlTls(const TStringList& entries);

// Refuses, naming its key and the TLS key nearest to it but never its value, an entry given a value whose key speaks of TLS (the program's keys, a driver's, any name with
// ssl, tls, encrypt, cert or "CA") and is not among read: road ("SQL Server") would pass it over in silence. noTls,
// where given, says why the road has no TLS in place of naming the keys it reads.
void RefuseUnreadTlsKeys(const TStringList& entries, const std::vector<std::string_view>& read, std::string_view road,
                         std::string_view noTls = {});

// SQL Server through FreeTDS: Encrypt, or the program's SSLMODE and EnableSSL in its place (a mode that requires TLS
// is Encrypt=True); Encrypt nullopt when none says, Request the entry that decided.
struct TSqlServerTlsChoice {
    std::optional<bool> Encrypt;
    std::string Request;
};
TSqlServerTlsChoice ChooseSqlServerEncrypt(const TStringList& entries);

// Refuses every TLS entry given a value, naming it: road ("Firebird") has no TLS to give.
void RefuseTlsEntries(const TStringList& entries, std::string_view road);

// The refusals every road shares: a TLS key written twice with values that differ. The ODBC road reads the rest as
// its driver does.
void CheckTlsEntriesAgree(const TStringList& entries);

} // namespace kdn2
