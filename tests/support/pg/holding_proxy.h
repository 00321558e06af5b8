#pragma once

#include <memory>
#include <string>

namespace vesk::testing {

// A TCP forwarder on 127.0.0.1 in front of a service that passes every byte both ways, except that
// while it holds, a request whose head begins with the given line waits unsent: a service that
// stalls on one route while it answers the others.
//
//   HoldingProxy proxy(backend.port(), "POST /functions/v1/get-ai-config ");
//   proxy.hold();                    // such requests wait from now on
//   proxy.waitingCount();            // how many wait now
//   proxy.release();                 // they go on, and the next ones pass
class HoldingProxy {
public:
    HoldingProxy(int targetPort, std::string heldRequestLine);
    ~HoldingProxy();
    HoldingProxy(const HoldingProxy&) = delete;
    HoldingProxy& operator=(const HoldingProxy&) = delete;

    // "http://127.0.0.1:<port>"
    [[nodiscard]] std::string url() const;
    void hold();
    void release();
    [[nodiscard]] int waitingCount() const;
    // Requests of the held route that went through, held or not.
    [[nodiscard]] int passedCount() const;

private:
    struct State;
    std::shared_ptr<State> _s;
};

} // namespace vesk::testing
