// The shared base of the two providers over the access layer (internal and ADO): stored procedure objects,
// cached updates, and the main provider's link that their statements run on.
#pragma once

#include <memory>
#include <string>

#include "connection/uKdConnectionProvider.h"

namespace kdn2 {

// A provider whose statements, procedures and data sets are those of an access-layer connection.
class TKdAccessLayerProvider : public TKdConnectionProvider {
public:
    using TKdConnectionProvider::TKdConnectionProvider;

    void CancelStoredProc(TKdStoredProc& storedProc) override;
    void SetupStoredProcParams(TKdStoredProc& storedProc, const TKdExParameters& parameters) override;
    void FreeProc(std::unique_ptr<TKdStoredProc> storedProc) override;
    // Neither reads constraints through its metadata: the dialect does.
    std::unique_ptr<TConstraintList> CreateConstraintList(const std::string& sFullTableName) override;
    void ApplyUpdate(TDataSet& dataSet) override;
    void CancelUpdate(TDataSet& dataSet) override;

protected:
    // A stored procedure on the access layer, with the data set it opened as a query.
    class TProc : public TKdStoredProc {
    public:
        explicit TProc(TDbConnection& db) : Proc(db) {}
        TDbStoredProc Proc;
        std::unique_ptr<TDataSet> OpenSet;
    };
    // A procedure object this provider made.
    static TProc& AsProc(TKdStoredProc& storedProc);
};

// The open access-layer link of the connection's main provider, which every statement object runs on; raises
// when the connection has none open.
TDbConnection& MainAccessConnection(TKdExConnection& connection);

} // namespace kdn2
