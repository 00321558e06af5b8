#pragma once

#include <memory>

namespace vesk::backend {

class BackendApp;

// Serves a BackendApp over HTTP; the only place that knows the HTTP library.
class HttpServer {
public:
    explicit HttpServer(BackendApp& app);
    ~HttpServer();
    // Blocks until stop(); false when the address could not be bound.
    [[nodiscard]] bool listen();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace vesk::backend
