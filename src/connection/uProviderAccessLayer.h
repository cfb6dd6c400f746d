// The shared base of the two providers over the access layer (internal and ADO): their re-executable statement,
// stored procedure objects, cached updates, and the main provider's link that their statements run on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "connection/uKdConnectionProvider.h"

namespace kdn2 {

// A re-executable statement on the main provider's access-layer link: the query is made again for a new link, the
// parameters are bound when the text or the list changed and only refreshed otherwise. Each provider answers what
// differs between them below.
class TKdAccessLayerSqlCommand : public TKdExSqlCommand {
public:
    int64_t Execute() final;
    void CancelExecute() final;

protected:
    // Called before every execution, on the query it runs on.
    virtual void BeforeExecute(TDbQuery& query) { (void)query; }
    // The size a parameter is bound with.
    virtual int BindSize(const TKdExParameter& p) const { return p.Size; }
    // Whether entry p receives its value back after an execution; bBound: the list was bound for this execution
    // (not only refreshed), bAnyOutput: then, whether any entry of the list is an output one.
    virtual bool CopiesBack(const TKdExParameter& p, bool bBound, bool bAnyOutput) const = 0;

private:
    std::unique_ptr<TDbQuery> m_Query;
    TDbConnection* m_QueryConnection = nullptr;
    // Position in m_Query's parameters of each entry of Parameters().
    std::vector<int> m_ParamSlots;
};

// A provider whose statements, procedures and data sets are those of an access-layer connection.
class TKdAccessLayerProvider : public TKdConnectionProvider {
public:
    using TKdConnectionProvider::TKdConnectionProvider;

    void CancelStoredProc(TKdStoredProc& storedProc) override;
    void SetupStoredProcParams(TKdStoredProc& storedProc, const TKdExParameters& parameters) override;
    // Fills the list again from the procedure's parameters, so that output values can be read from it.
    void ReceiveStoredProcParams(TKdStoredProc& storedProc, TKdExParameters& parameters) final;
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
    // The size an entry gets back after a call: over ADO a parameter keeps the size it was given.
    virtual int ReceivedSize(const TDbParam& p) const { return p.Size; }
};

// The open access-layer link of the connection's main provider, which every statement object runs on; raises
// when the connection has none open.
TDbConnection& MainAccessConnection(TKdExConnection& connection);

} // namespace kdn2
