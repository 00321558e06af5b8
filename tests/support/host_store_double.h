#pragma once

#include "engine/encodable_value.h"
#include "engine/method_channel.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// The host's side of native_storage over a plain map, as the real store answers: flat texts,
// clearing a missing key is fine. `works = false` makes every call fail, `refusedWrites` only the
// writes and clears of those keys; a read of a `held` key is answered, with the value it had when
// asked, only on release().
struct HostStoreDouble {
    std::map<std::string, std::string> values;
    bool works = true;
    std::set<std::string> refusedWrites;
    std::set<std::string> held;

    void serve(engine::MethodChannel& channel) {
        channel.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder r) {
            const auto key = engine::stringArg(call.arguments, "key");
            if (!key) return r.error("ARGS", "key");
            if (!works) return r.error("FAIL", "store unavailable");
            if (call.method == "readValue") {
                const auto it = values.find(*key);
                const engine::EncodableValue answer =
                    it == values.end() ? engine::EncodableValue() : engine::EncodableValue(it->second);
                if (held.count(*key)) return _waiting.push_back([r, answer] { r.success(answer); });
                return r.success(answer);
            }
            if (call.method == "setValue") {
                if (refusedWrites.count(*key)) return r.error("FAIL", "write refused");
                values[*key] = engine::stringArg(call.arguments, "value").value_or("");
                return r.success(true);
            }
            if (call.method == "clearValue") {
                if (refusedWrites.count(*key)) return r.error("FAIL", "write refused");
                values.erase(*key);
                return r.success(true);
            }
            r.notImplemented();
        });
    }

    void release() {
        held.clear();
        for (auto& answer : std::exchange(_waiting, {})) answer();
    }

private:
    std::vector<std::function<void()>> _waiting;
};

} // namespace vesk::test
