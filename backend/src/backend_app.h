#pragma once

#include "http_types.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vesk::backend {

class Access;
class AuthService;
class Clock;
class Database;
class FunctionsService;
class Jwt;
class Mailer;
class OidcClient;
class RateLimiter;
class RestService;
class StorageService;
struct Config;

// The whole service without its HTTP server: tests drive it in-process with their own clock.
class BackendApp {
 public:
  explicit BackendApp(const Config& config, std::shared_ptr<Clock> clock = nullptr,
                      std::shared_ptr<OidcClient> oidc = nullptr);
  ~BackendApp();

  // Applies the migrations, opens the connections and writes the configured app_config rows.
  void start();
  // Deletes spent codes, links, sessions' revoked tokens and old rate-limit windows.
  void pruneExpired();
  // Routes one request; every failure becomes the one error shape, and nothing thrown leaves.
  [[nodiscard]] HttpResponse handle(const HttpRequest& request);

  [[nodiscard]] const Config& config() const { return *_config; }
  [[nodiscard]] const Jwt& jwt() const { return *_jwt; }
  [[nodiscard]] const Clock& clock() const { return *_clock; }

 private:
  HttpResponse route(const HttpRequest& request);
  HttpResponse auth(const HttpRequest& request, const std::string& action);
  HttpResponse rest(const HttpRequest& request, const std::string& table);
  HttpResponse rpc(const HttpRequest& request, const std::string& function);
  HttpResponse function(const HttpRequest& request, const std::string& name);
  HttpResponse authCallbackPage(const HttpRequest& request);
  HttpResponse storage(const HttpRequest& request, const std::string& rest);

  std::unique_ptr<Config> _config;
  std::shared_ptr<Clock> _clock;
  std::shared_ptr<OidcClient> _oidc;
  std::unique_ptr<Jwt> _jwt;
  std::unique_ptr<Database> _db;
  std::unique_ptr<Access> _access;
  std::unique_ptr<RateLimiter> _limiter;
  std::unique_ptr<Mailer> _mailer;
  std::unique_ptr<AuthService> _auth;
  std::unique_ptr<RestService> _rest;
  std::unique_ptr<StorageService> _storage;
  std::unique_ptr<FunctionsService> _functions;
  std::mutex _pruneMutex;
  std::condition_variable _pruneWake;
  bool _stopping = false;
  std::thread _pruner;
};

}  // namespace vesk::backend
