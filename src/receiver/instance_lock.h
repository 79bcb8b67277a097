// One copy of the receiver per computer. The lock is a listener on a loopback
// port, the one older copies and the phone app know, and beside it the
// machine lock, a name only receivers take. The port is in the range the
// system hands out as the local end of outgoing connections, so a program
// that is no receiver may hold it; and the system may keep it from anyone
// (Windows reserves ranges for Hyper-V, WSL and Docker). Taking the lock tells
// these apart.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "net/net.h"
#include "receiver/machine_lock.h"

namespace instance {

struct LockPlace {
    net::Ipv4Endpoint port;
    std::string_view name;  // the machine lock's
};
inline constexpr LockPlace RECEIVER_LOCK{{{127, 0, 0, 1}, 38399}, "vantor-receiver-instance"};

// How long the port's holder has to take a connection: a listener answers at
// once (its queue completes the handshake without an accept), and a port that
// nobody listens on is refused at once, though Windows tries a refused
// connection again for a second or two first.
inline constexpr std::chrono::milliseconds PROBE_WAIT{5000};

// What each step found, the facts the verdict is made of.
enum class NameLock { taken, held, failed };
enum class PortBind { bound, in_use, failed };
// Connecting to the port's holder: a listener took the handshake or left it
// unanswered (its queue full), nothing listens, or the connect failed.
enum class PortProbe { answered, refused, failed };

enum class Verdict {
    run,                // the port is ours, and the name unless the system failed it
    run_on_name_alone,  // a program that is no receiver holds the port
    another_copy,       // a receiver runs: the usual refusal
    port_refused,       // the system will not give the port: say so, with its words
    name_refused,       // the port is someone else's and the name could not be taken
};

// Pure. The probe is read only for a port in use; the name comes first, as
// taking it is the one step two copies started at once cannot both pass.
Verdict decide(NameLock name, PortBind bind, PortProbe probe);

PortBind port_bind_of(const Result<net::Socket, net::OsError>& bound);
// `connected`: the probe's connection to `port`.
PortProbe port_probe_of(const Result<net::Socket, net::OsError>& connected,
                        const net::Ipv4Endpoint& port);

// Held for the whole run; either part may be missing (see Verdict).
struct Held {
    MachineLock name;
    std::optional<net::Socket> port;
    void release() {
        port.reset();
        name.release();
    }
};

struct Refusal {
    Verdict verdict;   // another_copy, port_refused or name_refused
    int os_error = 0;  // the system's code for the last two
};

// Takes the lock, writing a log line for every way but the plain one.
Result<Held, Refusal> take_instance_lock(const LockPlace& at = RECEIVER_LOCK, int backlog = 128);

}  // namespace instance
