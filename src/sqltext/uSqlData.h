// The statement record a script splitter produces and the script runner consumes, with its rewrite position maps.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/uOption.h" // TSqlRunOption, TMultiSqlSeparator: parameters of the script splitter
#include "base/uSysUtils.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

// Kind of a statement.
enum TSqlType : uint8_t { stUnknown, stQuery, stExec, stUnknownStatement };

// The run mode a statement was split for.
enum TQueryRunMode : uint8_t { rmNormalRun, rmExplain, rmCompare1, rmCompare2, rmExportCsv, rmRunCTE };

// One rewrite of a statement's text: entry k (k >= 1) is the position before the rewrite of the character at
// position k after it; entry 0 is -1.
using TSourcePositionMap = std::vector<TTextPos>;

// Receives the error lines ConvertSourcePosition reports; by default the program's log.
using TSqlDataErrorSink = std::function<void(const std::string& message)>;

// Replaces the receiver of TSqlData's error lines (an empty function drops them); returns the previous one.
TSqlDataErrorSink SetSqlDataErrorSink(TSqlDataErrorSink sink);

// One statement of a script. Positions: StartPos counts bytes from 0; the maps count from 1 like the scanners.
class TSqlData {
public:
    TSqlData() = default;

    // The statement text; pseudo-commands may rewrite it.
    const std::string& Sql() const { return m_sSql; }
    void SetSql(std::string value) { m_sSql = std::move(value); }
    // The first keyword, upper case ("@HOST" keeps its "@").
    const std::string& Statement() const { return m_sStatement; }
    void SetStatement(std::string value) { m_sStatement = std::move(value); }
    // Kind of the statement.
    TSqlType SqlType() const { return m_SqlType; }
    void SetSqlType(TSqlType value) { m_SqlType = value; }
    // Byte offset of the statement's first character in the script, from 0.
    TTextPos StartPos() const { return m_nStartPos; }
    void SetStartPos(TTextPos value) { m_nStartPos = value; }
    // Length of the statement in the script, in bytes.
    TTextPos Length() const { return m_nLength; }
    void SetLength(TTextPos value) { m_nLength = value; }
    // Pseudo-command comment lines collected for this statement, one per line.
    const std::string& Directives() const { return m_sDirectives; }
    void SetDirectives(std::string value) { m_sDirectives = std::move(value); }
    // Data title (DATATITLE).
    const std::string& Title() const { return m_sTitle; }
    void SetTitle(std::string value) { m_sTitle = std::move(value); }
    // Captions (CAPTIONS).
    const std::string& Captions() const { return m_sCaptions; }
    void SetCaptions(std::string value) { m_sCaptions = std::move(value); }
    // Comma-separated name=caption pairs (CAPTIONLIST, CAPTIONFROMCOMMENT).
    const std::string& CaptionList() const { return m_sCaptionList; }
    void SetCaptionList(std::string value) { m_sCaptionList = std::move(value); }
    // The run mode the statement was split for.
    TQueryRunMode RunMode() const { return m_RunMode; }
    void SetRunMode(TQueryRunMode value) { m_RunMode = value; }
    // True once a pseudo-command has rewritten Sql.
    bool SqlRewrite() const { return m_bSqlRewrite; }
    void SetSqlRewrite(bool value) { m_bSqlRewrite = value; }
    // Names of the common table expressions of a WITH statement, as one text.
    const std::string& WithSubqueryAlias() const { return m_sWithSubqueryAlias; }
    void SetWithSubqueryAlias(std::string value) { m_sWithSubqueryAlias = std::move(value); }
    // The same names, one per item.
    TStringList& WithSubqueryAliasList() { return m_ssWithSubqueryAliasList; }
    const TStringList& WithSubqueryAliasList() const { return m_ssWithSubqueryAliasList; }
    // True while a RESTOREFROMTEMPTABLE is pending for this statement.
    bool RestoreFromTempTable() const { return m_bRestoreFromTempTable; }
    void SetRestoreFromTempTable(bool value) { m_bRestoreFromTempTable = value; }
    // Table that receives the saved rows.
    const std::string& RestoreFromTempDestTable() const { return m_sRestoreFromTempDestTable; }
    void SetRestoreFromTempDestTable(std::string value) { m_sRestoreFromTempDestTable = std::move(value); }
    // Backup table the rows come from.
    const std::string& RestoreFromTempSrcTable() const { return m_sRestoreFromTempSrcTable; }
    void SetRestoreFromTempSrcTable(std::string value) { m_sRestoreFromTempSrcTable = std::move(value); }
    // Position maps of the rewrites of Sql, oldest first; maps are added, never removed.
    std::vector<TSourcePositionMap>& SourcePositionList() { return m_SourcePositionList; }
    const std::vector<TSourcePositionMap>& SourcePositionList() const { return m_SourcePositionList; }

    // Maps a position of the current Sql back through every rewrite, newest first; a map too short for the
    // position is reported to the error sink and skipped. Positions must not be negative.
    TTextPos ConvertSourcePosition(TTextPos nPosition) const;

private:
    std::string m_sSql;
    std::string m_sStatement;
    TSqlType m_SqlType = stUnknown;
    TTextPos m_nStartPos = 0;
    TTextPos m_nLength = 0;
    std::string m_sDirectives;
    std::string m_sTitle;
    std::string m_sCaptions;
    std::string m_sCaptionList;
    TQueryRunMode m_RunMode = rmNormalRun;
    bool m_bSqlRewrite = false;
    std::string m_sWithSubqueryAlias;
    TStringList m_ssWithSubqueryAliasList;
    bool m_bRestoreFromTempTable = false;
    std::string m_sRestoreFromTempDestTable;
    std::string m_sRestoreFromTempSrcTable;
    std::vector<TSourcePositionMap> m_SourcePositionList;
};

} // namespace kdn2
