// Input devices through libpulse: the shared daemon's virtual microphone, and a private
// daemon whose default input the test changes.
#include "platform/desktop/pulse_audio_inputs.h"

#include "support/audio/private_pulse.h"
#include "support/env_guard.h"

#include <gtest/gtest.h>

using vesk::platform::AudioInputDevice;
using vesk::platform::DefaultInputChange;
using vesk::platform::PulseAudioInputs;
using vesk::test::EnvGuard;
using vesk::test::PrivatePulse;

namespace {

// Flattens the devices to their ids in list order and marks the default one with a suffix, so a
// single comparison checks ids, order and default together: mic_one as default beside mic_two
// gives "mic_one (default)", "mic_two".
QStringList ids(const std::vector<AudioInputDevice>& devices) {
    QStringList out;
    for (const auto& device : devices) out << device.id + (device.isDefault ? QStringLiteral(" (default)") : QString());
    return out;
}

} // namespace

TEST(PulseAudioInputs, TheVirtualMicrophoneIsListedAndNoMonitorIs) {
    const auto devices = PulseAudioInputs().list();
    EXPECT_TRUE(ids(devices).contains(QStringLiteral("vesk_mic (default)"))) << ids(devices).join(", ").toStdString();
    for (const auto& device : devices) {
        EXPECT_FALSE(device.id.endsWith(QLatin1String(".monitor"))) << device.id.toStdString();
        EXPECT_FALSE(device.name.isEmpty());
    }
}

TEST(PulseAudioInputs, TheDefaultMovesOnlyToAListedDevice) {
    PrivatePulse pulse({QStringLiteral("module-null-sink sink_name=speakers"),
                        QStringLiteral("module-remap-source master=speakers.monitor source_name=mic_one"),
                        QStringLiteral("module-remap-source master=speakers.monitor source_name=mic_two "
                                       "source_properties=device.description=Headset")});
    ASSERT_TRUE(pulse.ready);
    // pactl is asked through the private daemon's helper, so this works before PULSE_SERVER is
    // set.
    ASSERT_TRUE(pulse.pactl({"set-default-source", "mic_one"}));
    // Points libpulse at the private daemon before inputs is made; otherwise the calls below would
    // reach the shared one.
    EnvGuard server("PULSE_SERVER", pulse.server());
    PulseAudioInputs inputs;

    const auto before = inputs.list();
    EXPECT_EQ(ids(before), QStringList({"mic_one (default)", "mic_two"}));
    // Fatal, because before[1] is indexed next.
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[1].name, QStringLiteral("Headset"));

    // Three ids that are not listed: a monitor that the daemon does have, a source that does not
    // exist and an empty id. Each must be refused and leave the default at mic_one, which pactl
    // confirms independently of the class under test.
    for (const char* id : {"speakers.monitor", "mic_three", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(inputs.setDefault(QString::fromLatin1(id)).outcome, DefaultInputChange::Outcome::UnknownDevice);
        EXPECT_EQ(pulse.pactl({"get-default-source"}), QStringLiteral("mic_one"));
    }

    EXPECT_TRUE(inputs.setDefault(QStringLiteral("mic_two")).changed());
    EXPECT_EQ(pulse.pactl({"get-default-source"}), QStringLiteral("mic_two"));
    EXPECT_EQ(ids(inputs.list()), QStringList({"mic_one", "mic_two (default)"}));
    // Choosing the device that is already the default still reports changed().
    EXPECT_TRUE(inputs.setDefault(QStringLiteral("mic_two")).changed()) << "the current default";
}

TEST(PulseAudioInputs, WithoutAServerNothingIsListedOrChanged) {
    // No socket exists at this path, so connecting fails. The list is then empty, and setDefault
    // gives the same outcome as for an unlisted id.
    EnvGuard nowhere("PULSE_SERVER", "unix:/nonexistent/native");
    PulseAudioInputs inputs;
    EXPECT_TRUE(inputs.list().empty());
    EXPECT_EQ(inputs.setDefault(QStringLiteral("vesk_mic")).outcome, DefaultInputChange::Outcome::UnknownDevice);
}
