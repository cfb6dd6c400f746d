// What the script runner needs to know of a connection's dialect.
#include "script/uScriptDialect.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

TScriptDialect ScriptDialectOf(TKdExConnection& connection) { return ScriptDialectOf(connection.VendorOp()); }

TScriptDialect ScriptDialectOf(TDBVendorOp* op)
{
    TScriptDialect d;
    if (op) {
        d.ExplainGivesRows = op->ExplainReturnsRows();
        d.DollarQuotes = op->DollarQuotedText();
        d.OutputGivesRows = op->OutputClauseReturnsRows();
        d.ReturningGivesRows = op->ReturningClauseReturnsRows();
        d.SlashEndsRoutine = op->SlashLineEndsRoutine();
        d.MergeKeepsSemicolon = op->MergeEndsWithSemicolon();
        d.MongoDB = op->StatementsAreJsonCommands();
        d.BackSlashEscape = op->BackSlashEscape();
        d.HashComments = op->HashLineComments();
        d.TriggerBodies = op->TriggerBodyEndsWithEnd();
        d.EscapeStrings = op->EscapeStringLiterals();
        d.ExecutableComments = op->ExecutableComments();
        d.NestedComments = op->NestedBlockComments();
        d.RoutineBodies = op->RoutineBodyEndsWithEnd();
        d.ParamDollarQuotes = op->DollarQuotesKeepColons();
    }
    return d;
}

} // namespace kdn2
