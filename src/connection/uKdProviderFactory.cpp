// The one place that maps a provider kind to the provider class that serves it; each back end adds its line here.
#include "connection/uKdExConnection.h"
#include "connection/uProviderADO.h"
#include "connection/uProviderUniDAC.h"

#include <fmt/format.h>

namespace kdn2 {

std::unique_ptr<TKdConnectionProvider> CreateConnectionProvider(TKdProviderKind kind, TKdExConnection& connection)
{
    switch (kind) {
    case TKdProviderKind::Internal: return std::make_unique<TKdUniDACConnectionProvider>(connection);
    case TKdProviderKind::ADO: return std::make_unique<TKdADOConnectionProvider>(connection);
    }
    throw Exception(fmt::format("Unknown Database driver. : {}", static_cast<int>(kind)));
}

} // namespace kdn2
