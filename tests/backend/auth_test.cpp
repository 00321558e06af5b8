#include "backend_test_support.h"

namespace vesk::backend::test {
namespace {

TEST(BackendAuth, SignUpConfirmFromOutboxAndSignIn) {
  Api api;
  const std::string email = uniqueEmail("Ada");
  const json signup = {{"email", "  " + email + " "}, {"password", "s3cret-pass"}, {"data", {{"name", "Ada"}, {"platform", "macos"}}}};
  auto r = api.call("POST", "/auth/v1/signup?redirect_to=" + service().url() + "/functions/v1/auth-callback", signup);
  ASSERT_EQ(r.status, 200) << r.body;
  auto user = parse(r);
  EXPECT_EQ(user["email"], email);
  EXPECT_TRUE(user["email_confirmed_at"].is_null());
  EXPECT_EQ(user["user_metadata"]["name"], "Ada");
  EXPECT_FALSE(user.contains("access_token"));

  r = api.call("POST", "/auth/v1/token?grant_type=password", {{"email", email}, {"password", "s3cret-pass"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(parse(r)["message"], "Email not confirmed");
  EXPECT_EQ(parse(r)["code"], "email_not_confirmed");

  r = api.call("POST", "/auth/v1/signup", signup);
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(parse(r)["message"].get<std::string>().find("already registered"), std::string::npos);

  const auto mail = service().lastMailTo(email);
  ASSERT_TRUE(mail);
  const std::string link = testing::firstLink(*mail);
  ASSERT_EQ(link.rfind(service().url() + "/auth/v1/verify?", 0), 0u) << link;
  r = api.raw("GET", link.substr(service().url().size()), "", {});
  ASSERT_EQ(r.status, 302);
  EXPECT_EQ(r.header("Location").rfind(service().url() + "/functions/v1/auth-callback#access_token=", 0), 0u);
  // A confirmation link works once.
  r = api.raw("GET", link.substr(service().url().size()), "", {});
  EXPECT_NE(r.header("Location").find("error_code=otp_expired"), std::string::npos);

  r = api.call("POST", "/auth/v1/token?grant_type=password", {{"email", email}, {"password", "wrong"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(parse(r)["message"], "Invalid login credentials");

  r = api.call("POST", "/auth/v1/token?grant_type=password", {{"email", email}, {"password", "s3cret-pass"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const auto session = parse(r);
  EXPECT_EQ(session["token_type"], "bearer");
  EXPECT_EQ(session["expires_in"], 3600);
  EXPECT_TRUE(session["expires_at"].is_number_integer());
  EXPECT_FALSE(session["refresh_token"].get<std::string>().empty());
  EXPECT_FALSE(session["user"]["email_confirmed_at"].is_null());
  EXPECT_EQ(session["user"]["app_metadata"]["provider"], "email");

  r = api.call("GET", "/auth/v1/user", nullptr, session["access_token"]);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(parse(r)["id"], session["user"]["id"]);

  // The profile row exists from the start, with the Linux dictation key and verified set by the confirmation.
  r = api.call("GET", "/rest/v1/users?select=*&id=eq." + session["user"]["id"].get<std::string>(), nullptr,
               session["access_token"]);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto rows = parse(r);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "Ada");
  EXPECT_EQ(rows[0]["provider"], "email");
  EXPECT_EQ(rows[0]["verified"], true);
  EXPECT_EQ(rows[0]["preferred_language"], "auto");
  EXPECT_EQ(rows[0]["hot_key_settings"]["dictationShortcut"], "ctrl_right");
  EXPECT_EQ(rows[0]["lifetime"]["totalWords"], 0);
}

}  // namespace
}  // namespace vesk::backend::test
