// The adapters as Windows lists them: GetAdaptersAddresses with the type,
// operational state, gateways and names of each.
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers.
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "base/utf8_win32.h"
#include "net/adapters.h"

namespace net {

Result<std::vector<Adapter>, OsError> list_adapters() {
    constexpr ULONG flags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST |
                            GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The size the system asks for can grow between two calls (an adapter
    // appears): a few tries.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    std::vector<Adapter> adapters;
    if (rc == ERROR_NO_DATA) return adapters;
    if (rc != NO_ERROR) return fail(OsError{static_cast<int>(rc)});
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        const std::string friendly = utf8::from_wide(a->FriendlyName);
        const std::string description = utf8::from_wide(a->Description);
        const AdapterKind kind =
            classify(WindowsAdapter{.if_type = a->IfType,
                                    .friendly_name = friendly,
                                    .description = description,
                                    .gateway = a->FirstGatewayAddress != nullptr});
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (!sa || sa->sa_family != AF_INET) continue;
            sockaddr_in in{};
            std::memcpy(&in, sa, sizeof in);
            Adapter out;
            out.name = friendly;
            std::memcpy(out.address.data(), &in.sin_addr.s_addr, 4);
            out.kind = kind;
            out.up = a->OperStatus == IfOperStatusUp;
            // Windows lists an adapter's gateways: one with a gateway carries a
            // default route.
            out.default_route = a->FirstGatewayAddress != nullptr;
            adapters.push_back(std::move(out));
        }
    }
    return adapters;
}

}  // namespace net
