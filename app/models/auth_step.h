#pragma once

namespace vesk {

// The steps of the sign-in and setup flow; compared by identity only.
enum class AuthStep { signIn, login, createAccount, emailVerification, permissions, setup, tryIt, finish, dashboard };

} // namespace vesk
