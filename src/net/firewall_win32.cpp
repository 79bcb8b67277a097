// Windows Firewall, asked through its COM objects (INetFwPolicy2): the active
// profiles, each one's settings and every rule, read into plain facts.
#include <windows.h>
// After windows.h.
#include <netfw.h>
#include <oleauto.h>

#include <utility>

#include "net/firewall.h"
#include "net/utf8_win32.h"

namespace net {

namespace {

// One reference to a COM object, released on every path.
template <typename T>
class Com {
  public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p_) p_->Release();
    }
    T** put() { return &p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    template <typename U>
    bool query(Com<U>& out) const {
        return p_ &&
               SUCCEEDED(p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out.put())));
    }

  private:
    T* p_ = nullptr;
};

// COM for this thread, for as long as the check runs.
class ComThread {
  public:
    ComThread() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ComThread() {
        if (ok_) CoUninitialize();
    }
    ComThread(const ComThread&) = delete;
    ComThread& operator=(const ComThread&) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

// A BSTR the callee allocated, freed on every path.
struct Text {
    BSTR b = nullptr;
    ~Text() { SysFreeString(b); }
};

// Rules name programs as typed, often with %ProgramFiles% and the like.
std::string expanded(const wchar_t* path) {
    if (!path || !*path) return {};
    wchar_t out[MAX_PATH * 2];
    const DWORD n = ExpandEnvironmentStringsW(path, out, static_cast<DWORD>(std::size(out)));
    return n > 0 && n <= std::size(out) ? utf8_of(out) : utf8_of(path);
}

FirewallRule read_rule(INetFwRule* r) {
    FirewallRule rule;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
    NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
    LONG protocol = 0, profiles = 0;
    Text ports, application;
    // A value that cannot be read leaves the rule not counting for us.
    rule.enabled = SUCCEEDED(r->get_Enabled(&enabled)) && enabled == VARIANT_TRUE;
    rule.inbound = SUCCEEDED(r->get_Direction(&direction)) && direction == NET_FW_RULE_DIR_IN;
    rule.allow = SUCCEEDED(r->get_Action(&action)) && action == NET_FW_ACTION_ALLOW;
    rule.protocol = SUCCEEDED(r->get_Protocol(&protocol)) ? static_cast<int>(protocol) : -1;
    rule.local_ports = SUCCEEDED(r->get_LocalPorts(&ports.b)) ? utf8_of(ports.b) : "";
    rule.application =
        SUCCEEDED(r->get_ApplicationName(&application.b)) ? expanded(application.b) : "";
    rule.profiles = SUCCEEDED(r->get_Profiles(&profiles)) ? profiles : 0;
    return rule;
}

bool read_facts(FirewallFacts& facts) {
    Com<INetFwPolicy2> policy;
    if (FAILED(CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(INetFwPolicy2), reinterpret_cast<void**>(policy.put()))))
        return false;
    LONG active = 0;
    if (FAILED(policy->get_CurrentProfileTypes(&active))) return false;
    facts.active_profiles = active;
    for (const long type : {PROFILE_DOMAIN, PROFILE_PRIVATE, PROFILE_PUBLIC}) {
        if (!(active & type)) continue;
        const auto t = static_cast<NET_FW_PROFILE_TYPE2>(type);
        VARIANT_BOOL enabled = VARIANT_TRUE, block_all = VARIANT_FALSE;
        NET_FW_ACTION inbound = NET_FW_ACTION_BLOCK;
        if (FAILED(policy->get_FirewallEnabled(t, &enabled))) return false;
        (void)policy->get_BlockAllInboundTraffic(t, &block_all);
        (void)policy->get_DefaultInboundAction(t, &inbound);
        facts.profiles.push_back({type, enabled == VARIANT_TRUE, block_all == VARIANT_TRUE,
                                  inbound == NET_FW_ACTION_ALLOW});
    }
    Com<INetFwRules> rules;
    Com<IUnknown> enumerator_object;
    Com<IEnumVARIANT> enumerator;
    if (FAILED(policy->get_Rules(rules.put())) || !rules ||
        FAILED(rules->get__NewEnum(enumerator_object.put())) ||
        !enumerator_object.query(enumerator))
        return false;
    for (;;) {
        VARIANT item;
        VariantInit(&item);
        ULONG fetched = 0;
        if (enumerator->Next(1, &item, &fetched) != S_OK || fetched == 0) break;
        if (item.vt == VT_DISPATCH && item.pdispVal) {
            INetFwRule* rule = nullptr;
            if (SUCCEEDED(item.pdispVal->QueryInterface(__uuidof(INetFwRule),
                                                        reinterpret_cast<void**>(&rule)))) {
                facts.rules.push_back(read_rule(rule));
                rule->Release();
            }
        }
        VariantClear(&item);
    }
    return true;
}

}  // namespace

Inbound check_inbound(std::uint16_t port) {
    const ComThread com;
    if (!com.ok()) return Inbound::unknown;
    FirewallFacts facts;
    wchar_t program[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, program, static_cast<DWORD>(std::size(program)));
    if (n == 0 || n >= std::size(program)) return Inbound::unknown;
    facts.program = utf8_of(program);
    if (!read_facts(facts)) return Inbound::unknown;
    return inbound_verdict(facts, port);
}

}  // namespace net
