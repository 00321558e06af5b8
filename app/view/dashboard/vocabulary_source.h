#pragma once

#include "app/models/api_response.h"
#include "app/view_model/controllers/dashboard/vocabulary_list.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace vesk {

// What a vocabulary tab reads from and asks of its controller.
class VocabularySource {
public:
    virtual ~VocabularySource() = default;
    [[nodiscard]] virtual Status listStatus() const = 0;
    [[nodiscard]] virtual Status syncStatus() const = 0;
    [[nodiscard]] virtual QString searchQuery() const = 0;
    virtual void setSearchQuery(QString query) = 0;
    [[nodiscard]] virtual QString sortOption() const = 0;
    virtual void setSortOption(QString option) = 0;
    virtual QCoro::Task<void> load(QString userId) = 0;
    virtual QCoro::Task<void> sync(QString userId) = 0;
    // The key of every loaded item, shown or not.
    [[nodiscard]] virtual std::vector<QString> listedKeys() const = 0;
};

// A source over the dictionary or the snippets controller, which differ only in the names of
// their list, its load and its shown part; each item's key is its id, else `fallback`.
template <class Controller, class Model>
class ControllerSource final : public VocabularySource {
public:
    using Items = const ApiResponse<std::vector<Model>>& (Controller::*)() const;
    using Load = QCoro::Task<void> (Controller::*)(QString);
    using Fallback = QString Model::*;

    ControllerSource(Controller* controller, Items items, Load load, Fallback fallback)
        : _controller(controller), _items(items), _load(load), _fallback(fallback) {}

    [[nodiscard]] QString keyOf(const Model& item) const {
        return VocabularyTraits<Model>::idOf(item).value_or(item.*_fallback);
    }
    [[nodiscard]] std::vector<QString> keysOf(const std::vector<Model>& items) const {
        std::vector<QString> keys;
        keys.reserve(items.size());
        for (const Model& item : items) keys.push_back(keyOf(item));
        return keys;
    }
    [[nodiscard]] Status listStatus() const override {
        return _controller ? (_controller->*_items)().status : Status::loading;
    }
    [[nodiscard]] Status syncStatus() const override {
        return _controller ? _controller->syncStatus().status : Status::initial;
    }
    [[nodiscard]] QString searchQuery() const override { return _controller ? _controller->searchQuery() : QString(); }
    void setSearchQuery(QString query) override {
        if (_controller) _controller->setSearchQuery(std::move(query));
    }
    [[nodiscard]] QString sortOption() const override { return _controller ? _controller->sortOption() : QString(); }
    void setSortOption(QString option) override {
        if (_controller) _controller->setSortOption(std::move(option));
    }
    QCoro::Task<void> load(QString userId) override {
        // The check takes the frame's implicit return for a use of the parameter moved below.
        if (!_controller) co_return; // NOLINT(bugprone-use-after-move)
        auto loading = (_controller->*_load)(std::move(userId));
        co_await loading;
    }
    QCoro::Task<void> sync(QString userId) override {
        // The check takes the frame's implicit return for a use of the parameter moved below.
        if (!_controller) co_return; // NOLINT(bugprone-use-after-move)
        auto syncing = _controller->syncCloud(std::move(userId));
        co_await syncing;
    }
    [[nodiscard]] std::vector<QString> listedKeys() const override {
        if (!_controller || !(_controller->*_items)().data) return {};
        return keysOf(*(_controller->*_items)().data);
    }

private:
    QPointer<Controller> _controller;
    Items _items;
    Load _load;
    Fallback _fallback;
};

} // namespace vesk
