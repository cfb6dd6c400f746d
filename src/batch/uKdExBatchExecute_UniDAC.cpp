// The inserter that sends its parameterised INSERT as array executions or into bulk loads.
#include "batch/uKdExBatchExecute_UniDAC.h"

#include <fmt/format.h>

#include "connection/uKdExConnection.h"
#include "connection/uKdUniConnection.h"
#include "dbaccess/uDbAccess.h"
#include "dbaccess/uStatementWatchdog.h"

namespace kdn2 {

namespace {

TDbQuery& RequireQuery(const std::unique_ptr<TDbQuery>& query)
{
    if (!query) throw Exception("The batch statement is not started.");
    return *query;
}

} // namespace

TKdExBatchExecute_UniDAC::TKdExBatchExecute_UniDAC(TKdExConnection& connection, std::string sSql,
                                                   const TColumnList* paramColumnList, int nBatchSize)
    : TKdExBatchVariantInsert(nBatchSize), m_Connection(connection), m_sSql(std::move(sSql))
{
    KeepColumns(paramColumnList);
    const bool decimalsAsText = InternalProviderTraits(m_Connection.Provider().GetProviderType()).bDecimalParamsAsText;
    if (paramColumnList) {
        for (const auto& e : paramColumnList->Items()) {
            TFieldType t = ParamTypeConvert(e.Object->NDataType);
            if (decimalsAsText && t == ftBCD) t = ftWideString;
            AddParam(e.Object->Name, t, e.Object->nSize);
        }
    }
}

TKdExBatchExecute_UniDAC::~TKdExBatchExecute_UniDAC()
{
    // Only a failure ends an inserter without Flash: the rows of the load stay, as sent batches do, before the
    // group commits.
    try {
        EndBulkLoad();
    } catch (const std::exception& e) {
        // The failure that ended the inserter is the one the caller reports; a destructor must not raise over it
        // (EndBulkLoad raises the database's error as EKdExBulkLoadError). The log keeps what the load said.
        m_Connection.Log().WriteWarn("Bulk load after a failed insert not ended: " + std::string(e.what()));
    }
}

void TKdExBatchExecute_UniDAC::AddParam(const std::string& sParamName, TFieldType dataType, int nSize)
{
    TFieldType t = ParamTypeConvert(dataType);
    if (t == ftDateTime) t = ftTimeStamp;
    TKdExBatchExecute::AddParam(sParamName, t, nSize);
    m_QueryTypes.push_back(t);
    m_QuerySizes.push_back(nSize);
}

void TKdExBatchExecute_UniDAC::Start()
{
    if (!m_Query) {
        TKdConnectionProvider* provider = m_Connection.ConnectionProvider();
        TDbConnection* db = provider ? provider->AccessConnection() : nullptr;
        if (!db) throw Exception("The database connection is not open.");
        m_Query = db->CreateQuery();
        m_Query->SetSql(m_sSql);
        TDbParams& params = m_Query->Params();
        for (int i = 0; i < params.Count() && i < static_cast<int>(m_QueryTypes.size()); ++i) {
            params[i].DataType = m_QueryTypes[static_cast<size_t>(i)];
            params[i].Size = m_QuerySizes[static_cast<size_t>(i)];
            params[i].Direction = pdInput;
        }
    }
    // The value arrays grow as rows come: a huge batch size must not claim its memory before the first row.
    m_nRowCount = 0;
}

void TKdExBatchExecute_UniDAC::SetValue(int nIdx, TVariant value)
{
    TDbParams& params = RequireQuery(m_Query).Params();
    if (nIdx < 0 || nIdx >= params.Count()) throw Exception(fmt::format("List index out of bounds ({})", nIdx));
    auto& values = params[nIdx].ArrayValues;
    if (static_cast<size_t>(m_nRowCount) >= values.size()) values.resize(static_cast<size_t>(m_nRowCount) + 1);
    values[static_cast<size_t>(m_nRowCount)] = std::move(value);
}

void TKdExBatchExecute_UniDAC::Post()
{
    // A parameter no setter reached for this row keeps what its position held before, NULL at first.
    TDbParams& params = RequireQuery(m_Query).Params();
    for (int i = 0; i < params.Count(); ++i) {
        auto& values = params[i].ArrayValues;
        if (values.size() <= static_cast<size_t>(m_nRowCount))
            values.resize(static_cast<size_t>(m_nRowCount) + 1, TVariant{TNull{}});
    }
    ++m_nRowCount;
    TKdExBatchExecute::Post();
    if (m_nRowCount >= BatchSize()) {
        if (SendBatch()) TKdExBatchExecute::Flash();
    }
}

void TKdExBatchExecute_UniDAC::Flash()
{
    SendBatch();
    EndBulkLoad();
    m_Group.Commit();
    TKdExBatchExecute::Flash();
}

void TKdExBatchExecute_UniDAC::EndBulkLoad()
{
    if (!m_Query || !m_Query->ArrayLoading()) return;
    // Ending a load stores its rows; an interrupted run leaves it open for the connection's end to undo.
    const platform::TInterruptibleStatement ending;
    const int64_t rows = m_nLoadRows;
    m_nLoadRows = 0;
    try {
        m_Query->EndArray();
    } catch (const std::exception& e) {
        m_Connection.RecordQueryError(m_sSql, e.what());
        // A load that outlived the time-out left no link to send its rows again over.
        if (const auto* db = dynamic_cast<const EDbError*>(&e); db && IsWaitTimeOut(*db)) throw;
        // The rows are the caller's again: it sends them anew.
        m_nFlashCount = m_nPostCount - m_nRowCount;
        throw EKdExBulkLoadError(e.what());
    }
    m_Connection.SetLastExecuteTickCount(GetTickCount());
    m_nFlashCount = m_nPostCount - m_nRowCount;
    m_Group.AfterBatch(rows);
}

bool TKdExBatchExecute_UniDAC::LoadsArrays() const
{
    // With no rows and no load open, AppendArray only says whether the statement would load.
    return m_Query && m_bBulkLoad && !m_Query->ArrayLoading() && m_Query->AppendArray(0);
}

bool TKdExBatchExecute_UniDAC::SendBatch()
{
    if (m_nRowCount > 0) {
        TDbQuery& query = RequireQuery(m_Query);
        m_Group.BeforeBatch();
        // Batches of more than one row go into one bulk load where the back end has it: the server checks them
        // while the next are read, and a load is one round trip however many batches it holds.
        if (m_bBulkLoad && m_bLoadable && (m_nRowCount > 1 || query.ArrayLoading())) {
            bool loaded = false;
            try {
                loaded = query.AppendArray(m_nRowCount);
            } catch (const std::exception& e) {
                m_Connection.RecordQueryError(m_sSql, e.what());
                throw;
            }
            if (loaded) {
                m_nLoadRows += m_nRowCount;
                m_nRowCount = 0;
                // Each load the server starts costs it as much as many thousand rows: a load ends only where its
                // caller's copy of the rows would grow too large or the group is due for its commit.
                if (m_nLoadRows >= m_nLoadRowLimit || query.ArrayLoadBytes() >= m_nLoadByteLimit ||
                    m_Group.Due(m_nLoadRows)) {
                    EndBulkLoad();
                    return true;
                }
                return false;
            }
            m_bLoadable = false;
        }
        const platform::TInterruptibleStatement running;
        try {
            m_Connection.SetAsyncSQLCommand(&query);
            query.ExecuteArray(m_nRowCount);
            m_Connection.SetAsyncSQLCommand(nullptr);
        } catch (const std::exception& e) {
            m_Connection.SetAsyncSQLCommand(nullptr);
            m_Connection.RecordQueryError(m_sSql, e.what());
            throw;
        }
        m_Connection.SetLastExecuteTickCount(GetTickCount());
        m_Group.AfterBatch(m_nRowCount);
    }
    m_nRowCount = 0;
    return true;
}

} // namespace kdn2
