// What the internal and the ADO provider share over the access layer.
#include "connection/uProviderAccessLayer.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

// Runs the statement on the main provider's current link. The query is kept across calls and made
// again when the link changes. Binding is redone whenever the link, the text or the parameter
// count changed since the last bind; otherwise only values are refreshed.
int64_t TKdAccessLayerSqlCommand::Execute()
{
    TKdExConnection* connection = Connection();
    if (!connection) throw Exception("The statement has no connection.");
    TDbConnection& db = MainAccessConnection(*connection);
    // A new link, for example after a reconnect, replaces the query and marks the parameters
    // unprepared, so the old slots are never used on it.
    if (!m_Query || m_QueryConnection != &db) {
        m_Query = db.CreateQuery();
        m_QueryConnection = &db;
        Parameters().SetParamPrepared(false);
    }
    // The scope lasts to the end of the method, covering the execution and the copying back of
    // outputs.
    TAsyncCommandScope running(*connection, m_Query.get());
    BeforeExecute(*m_Query);
    // A change of text also forces a rebind below.
    if (m_Query->Sql() != Sql()) {
        m_Query->SetSql(Sql());
        Parameters().SetParamPrepared(false);
    }
    TKdExParameters& params = Parameters();
    TDbParams& slots = m_Query->Params();
    // A count that differs from the kept slots forces a bind too, so a parameter added or removed
    // after preparing never indexes a stale slot.
    const bool bBind = !params.ParamPrepared() || static_cast<int>(m_ParamSlots.size()) != params.Count();
    bool bAnyOutput = false;
    if (bBind) {
        m_ParamSlots.clear();
        for (int i = 0; i < params.Count(); ++i) {
            const TKdExParameter& p = params.GetParam(i);
            m_ParamSlots.push_back(BindParamSlot(slots, p, p.DataType, BindSize(p)));
            // bAnyOutput is only worked out on a bind; on a refresh it stays false, and CopiesBack
            // is told so.
            bAnyOutput = bAnyOutput || IsOutputDirection(p.Direction);
        }
        params.SetParamPrepared(true);
    } else {
        // Re-execution refreshes the values only; bytes still stand for the value, as on the first execution.
        for (int i = 0; i < params.Count(); ++i)
            slots[m_ParamSlots[static_cast<size_t>(i)]].Value = BoundValue(params.GetParam(i));
    }
    const int64_t rows = m_Query->Execute();
    // Not reached when Execute throws, so the tick then keeps its earlier value.
    connection->SetLastExecuteTickCount(GetTickCount());
    for (int i = 0; i < params.Count(); ++i) {
        TKdExParameter& p = params.GetParam(i);
        if (CopiesBack(p, bBind, bAnyOutput)) CopyBack(p, slots[m_ParamSlots[static_cast<size_t>(i)]].Value);
    }
    return rows;
}

void TKdAccessLayerSqlCommand::CancelExecute()
{
    // Nothing is cancelled before the first execution has made a query.
    if (m_Query) m_Query->Cancel();
}

TKdAccessLayerProvider::TProc& TKdAccessLayerProvider::AsProc(TKdStoredProc& storedProc)
{
    // Only procedure objects of this provider family cast; any other kind raises.
    auto* proc = dynamic_cast<TProc*>(&storedProc);
    if (!proc) throw Exception("Invalid class typecast");
    return *proc;
}

void TKdAccessLayerProvider::CancelStoredProc(TKdStoredProc& storedProc) { AsProc(storedProc).Proc.BreakExec(); }

void TKdAccessLayerProvider::ReceiveStoredProcParams(TKdStoredProc& storedProc, TKdExParameters& parameters)
{
    TDbParams& params = AsProc(storedProc).Proc.Params();
    parameters.Clear();
    for (int i = 0; i < params.Count(); ++i) {
        const TDbParam& p = params[i];
        parameters.AddParam(p.Name, p.DataType, ReceivedSize(p), p.Value, p.Direction);
    }
}

void TKdAccessLayerProvider::SetupStoredProcParams(TKdStoredProc& storedProc, const TKdExParameters& parameters)
{
    FillDbParams(parameters, AsProc(storedProc).Proc.Params());
}

void TKdAccessLayerProvider::FreeProc(std::unique_ptr<TKdStoredProc> storedProc) { storedProc.reset(); }

std::unique_ptr<TConstraintList> TKdAccessLayerProvider::CreateConstraintList(const std::string&)
{
    return std::make_unique<TConstraintList>();
}

void TKdAccessLayerProvider::ApplyUpdate(TDataSet& dataSet)
{
    // Only access-layer data sets carry cached updates to apply; any other set raises.
    auto* ds = dynamic_cast<TDbDataSet*>(&dataSet);
    if (!ds) throw Exception("Invalid class typecast");
    ds->ApplyUpdates();
}

void TKdAccessLayerProvider::CancelUpdate(TDataSet& dataSet)
{
    auto* ds = dynamic_cast<TDbDataSet*>(&dataSet);
    if (!ds) throw Exception("Invalid class typecast");
    ds->CancelUpdates();
}

TDbConnection& MainAccessConnection(TKdExConnection& connection)
{
    TKdConnectionProvider* provider = connection.ConnectionProvider();
    // A missing provider and a provider without an open link both raise the same error.
    TDbConnection* db = provider ? provider->AccessConnection() : nullptr;
    if (!db) throw Exception("The database connection is not open.");
    return *db;
}

} // namespace kdn2
