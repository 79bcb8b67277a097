#include "receiver/instance_lock.h"

#include "base/log.h"
#include "base/os_error.h"

namespace instance {

Verdict decide(NameLock name, PortBind bind, PortProbe probe) {
    if (name == NameLock::held) return Verdict::another_copy;
    switch (bind) {
        case PortBind::bound:
            // With the name failed the port alone keeps one copy, as it always did.
            return Verdict::run;
        case PortBind::failed:
            return Verdict::port_refused;
        case PortBind::in_use:
            break;
    }
    // A listener is a receiver of a version without the name (or a program
    // that poses as one): it is refused as ever.
    if (probe == PortProbe::answered) return Verdict::another_copy;
    // The port is only someone's local end, or nothing tells: with the name
    // ours no receiver of this kind runs, and an older one would have answered.
    return name == NameLock::taken ? Verdict::run_on_name_alone : Verdict::name_refused;
}

PortBind port_bind_of(const Result<net::Socket, net::OsError>& bound) {
    if (bound) return PortBind::bound;
    return net::error_kind(bound.error()) == net::ErrorKind::address_in_use ? PortBind::in_use
                                                                            : PortBind::failed;
}

PortProbe port_probe_of(const Result<net::Socket, net::OsError>& connected,
                        const net::Ipv4Endpoint& port) {
    if (connected) {
        // Linux gives a connection the local port of established ones when
        // the peer differs: the probe may get the held port itself and, with
        // nothing listening, connect to itself (a simultaneous open).
        const auto local = net::local_endpoint(connected.value());
        return local && local.value() == port ? PortProbe::refused : PortProbe::answered;
    }
    switch (net::error_kind(connected.error())) {
        case net::ErrorKind::connection_refused:
            return PortProbe::refused;
        case net::ErrorKind::timed_out:
            return PortProbe::answered;
        case net::ErrorKind::address_in_use:
        case net::ErrorKind::other:
            break;
    }
    return PortProbe::failed;
}

Result<Held, Refusal> take_instance_lock(const LockPlace& at, int backlog) {
    const std::string port_text = net::format_endpoint(at.port);
    Held held;
    NameLock name = NameLock::taken;
    int name_error = 0;
    if (auto taken = take_machine_lock(at.name)) {
        held.name = std::move(taken).value();
    } else {
        name = taken.error().held_by_another ? NameLock::held : NameLock::failed;
        name_error = taken.error().os_error;
        if (name == NameLock::failed)
            logline::write("instance lock: the machine lock failed: " + os_error_text(name_error));
    }
    PortBind bind = PortBind::failed;
    PortProbe probe = PortProbe::failed;
    int port_error = 0;
    if (name != NameLock::held) {
        auto listener = net::open_tcp_listener(at.port, backlog);
        bind = port_bind_of(listener);
        if (listener) {
            held.port = std::move(listener).value();
        } else {
            port_error = listener.error().code;
            if (bind == PortBind::in_use)
                probe = port_probe_of(net::connect_within(at.port, PROBE_WAIT), at.port);
        }
    }
    switch (const Verdict v = decide(name, bind, probe)) {
        case Verdict::run:
            return held;
        case Verdict::run_on_name_alone:
            logline::write("instance lock: " + port_text +
                           " is held by a program that is no receiver; the machine lock alone "
                           "keeps one copy");
            return held;
        case Verdict::another_copy:
            logline::write("instance lock: another copy runs");
            return fail(Refusal{v, 0});
        case Verdict::port_refused:
            logline::write("instance lock: the system refuses " + port_text + ": " +
                           os_error_text(port_error));
            return fail(Refusal{v, port_error});
        case Verdict::name_refused:
            logline::write("instance lock: " + port_text +
                           " is held by another program and the machine lock failed");
            return fail(Refusal{v, name_error});
    }
    return fail(Refusal{Verdict::name_refused, name_error});
}

}  // namespace instance
