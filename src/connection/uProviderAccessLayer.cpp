// What the internal and the ADO provider share over the access layer.
#include "connection/uProviderAccessLayer.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

TKdAccessLayerProvider::TProc& TKdAccessLayerProvider::AsProc(TKdStoredProc& storedProc)
{
    auto* proc = dynamic_cast<TProc*>(&storedProc);
    if (!proc) throw Exception("Invalid class typecast");
    return *proc;
}

void TKdAccessLayerProvider::CancelStoredProc(TKdStoredProc& storedProc) { AsProc(storedProc).Proc.BreakExec(); }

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
    TDbConnection* db = provider ? provider->AccessConnection() : nullptr;
    if (!db) throw Exception("The database connection is not open.");
    return *db;
}

} // namespace kdn2
