#pragma once

#include "engine/binary_messenger.h"
#include "engine/fake_scheduler.h"
#include "engine/standard_codec.h"
#include "support/drain_events.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace vesk::test {

// Plays the library's end: sends a method call and runs the fake clock and the event loop
// until the host's answer is back. Nothing waits on real time.
inline engine::MethodResult callHost(engine::BinaryMessenger& library, engine::FakeScheduler& scheduler,
                                     const QString& channel, const std::string& method,
                                     engine::EncodableValue arguments = {}) {
    engine::MethodResult result;
    bool answered = false;
    library.send(channel, engine::StandardMethodCodec::encodeMethodCall({method, std::move(arguments)}),
                 [&](const QByteArray& reply) {
                     result = engine::StandardMethodCodec::decodeEnvelope(reply);
                     answered = true;
                 });
    drainEvents(&scheduler);
    EXPECT_TRUE(answered) << channel.toStdString() << "." << method;
    return result;
}

} // namespace vesk::test
