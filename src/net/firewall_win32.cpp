// Windows Firewall, asked through its COM objects (INetFwPolicy2): the active
// profiles, each one's settings and every rule, read into plain facts.
#include <winsock2.h>
// After the socket header.
#include <windows.h>
// After windows.h.
#include <iphlpapi.h>
#include <netfw.h>
#include <oleauto.h>

#include <memory>
#include <stop_token>
#include <utility>

#include "base/log.h"
#include "base/os_error.h"
#include "base/utf8_win32.h"
#include "net/address_notice_win32.h"
#include "net/firewall.h"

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
    return n > 0 && n <= std::size(out) ? utf8::from_wide(out) : utf8::from_wide(path);
}

// A text property; `missing` when it cannot be read.
template <typename Get>
std::string text_of(Get get, const char* missing) {
    Text t;
    return SUCCEEDED(get(&t.b)) ? (t.b ? utf8::from_wide(t.b) : std::string()) : missing;
}

FirewallRule read_rule(INetFwRule* r) {
    FirewallRule rule;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
    NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
    LONG protocol = 0, profiles = 0;
    Text application;
    // A value that cannot be read leaves the rule not counting for us.
    rule.enabled = SUCCEEDED(r->get_Enabled(&enabled)) && enabled == VARIANT_TRUE;
    rule.inbound = SUCCEEDED(r->get_Direction(&direction)) && direction == NET_FW_RULE_DIR_IN;
    rule.allow = SUCCEEDED(r->get_Action(&action)) && action == NET_FW_ACTION_ALLOW;
    rule.protocol = SUCCEEDED(r->get_Protocol(&protocol)) ? static_cast<int>(protocol) : -1;
    rule.local_ports = text_of([r](BSTR* b) { return r->get_LocalPorts(b); }, "");
    rule.application =
        SUCCEEDED(r->get_ApplicationName(&application.b)) ? expanded(application.b) : "";
    rule.service = text_of([r](BSTR* b) { return r->get_ServiceName(b); }, "");
    // Unreadable, they count as for some addresses or links only.
    rule.local_addresses = text_of([r](BSTR* b) { return r->get_LocalAddresses(b); }, "?");
    rule.remote_addresses = text_of([r](BSTR* b) { return r->get_RemoteAddresses(b); }, "?");
    rule.interface_types = text_of([r](BSTR* b) { return r->get_InterfaceTypes(b); }, "?");
    rule.profiles = SUCCEEDED(r->get_Profiles(&profiles)) ? profiles : 0;
    // A Store app's rule names its package (Windows 8 and later).
    INetFwRule3* r3 = nullptr;
    if (SUCCEEDED(r->QueryInterface(__uuidof(INetFwRule3), reinterpret_cast<void**>(&r3)))) {
        rule.package = text_of([r3](BSTR* b) { return r3->get_LocalAppPackageId(b); }, "");
        r3->Release();
    }
    return rule;
}

bool read_facts(FirewallFacts& facts, const std::stop_token& stop) {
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
    // A Stop ends the listing between two rules.
    while (!stop.stop_requested()) {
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
    return !stop.stop_requested();
}

// A registry key opened to be watched.
struct Key {
    HKEY k = nullptr;
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (k) RegCloseKey(k);
    }
};

// The firewall keeps its rules and profile settings under one registry key;
// the networks' kinds (Public, Private) under another. An address change
// stands for a network joined or left.
class Watch final : public FirewallWatch {
  public:
    bool open() {
        for (auto* e : {&firewall_, &networks_, &stopped_})
            if (!(e->h = CreateEventW(nullptr, TRUE, FALSE, nullptr))) return false;
        if (const LONG e =
                RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                              L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\"
                              L"FirewallPolicy",
                              0, KEY_NOTIFY, &firewall_key_.k);
            e != ERROR_SUCCESS) {
            // A standard user may not be let watch it: the word then comes
            // from the look at each Start alone.
            logline::write("the firewall's settings cannot be watched (" +
                           os_error_text(static_cast<int>(e)) + "): checked at each Start only");
            return false;
        }
        // Not on every system; the firewall's own key is enough then.
        (void)RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\"
                            L"Profiles",
                            0, KEY_NOTIFY, &networks_key_.k);
        return arm();
    }
    bool changed(std::stop_token stop) override {
        if (stop.stop_requested()) return false;
        ResetEvent(stopped_.h);
        std::stop_callback wake(stop, [this] { SetEvent(stopped_.h); });
        HANDLE events[4] = {stopped_.h, firewall_.h};
        DWORD n = 2;
        if (address_armed_) events[n++] = address_.event();
        if (networks_key_.k) events[n++] = networks_.h;
        const DWORD woke = WaitForMultipleObjects(n, events, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED || stop.stop_requested()) return false;
        // A change comes in bursts (a rule's several values, a network's
        // settings): the rules are listed once it has settled.
        (void)WaitForSingleObject(stopped_.h, SETTLE_MS);
        if (stop.stop_requested()) return false;
        return arm();
    }

  private:
    static constexpr DWORD SETTLE_MS = 500;
    static constexpr DWORD WHAT = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

    // Watches again from now: each notification fires once.
    bool arm() {
        ResetEvent(firewall_.h);
        ResetEvent(networks_.h);
        if (RegNotifyChangeKeyValue(firewall_key_.k, TRUE, WHAT, firewall_.h, TRUE) !=
            ERROR_SUCCESS)
            return false;
        if (networks_key_.k)
            (void)RegNotifyChangeKeyValue(networks_key_.k, TRUE, WHAT, networks_.h, TRUE);
        address_armed_ = address_.arm();
        return true;
    }

    Handle firewall_, networks_, stopped_;
    Key firewall_key_, networks_key_;
    AddressNotice address_;
    bool address_armed_ = false;
};

}  // namespace

std::unique_ptr<FirewallWatch> FirewallWatch::open() {
    auto watch = std::make_unique<Watch>();
    if (!watch->open()) return nullptr;
    return watch;
}

Inbound check_inbound(std::uint16_t port, std::stop_token stop) {
    const ComThread com;
    if (!com.ok()) return Inbound::unknown;
    FirewallFacts facts;
    wchar_t program[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, program, static_cast<DWORD>(std::size(program)));
    if (n == 0 || n >= std::size(program)) return Inbound::unknown;
    facts.program = utf8::from_wide(program);
    if (!read_facts(facts, stop)) return Inbound::unknown;
    return inbound_verdict(facts, port);
}

}  // namespace net
