#pragma once

#include "engine/navigator.h"

namespace vesk {

// Turns the navigator's page changes into screen views; modal and unnamed routes send none.
class PosthogObserver final : public engine::NavigatorObserver {
public:
    void didPush(const engine::Route& route, const engine::Route* previous) override;
    void didPop(const engine::Route& route, const engine::Route* previous) override;
    void didReplace(const engine::Route* newRoute, const engine::Route* oldRoute) override;
};

} // namespace vesk
