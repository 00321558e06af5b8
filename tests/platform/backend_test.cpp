/*
 * Runs a table of requested names and display strings through selectBackend. A request for
 * headless or x11, the latter in either case, wins over the display; an empty or unrecognised name
 * leaves it to whether a display is set, so "wayland" gives X11 with ":1" and Headless with "".
 */
#include "platform/backend.h"

#include <gtest/gtest.h>

using vesk::platform::BackendKind;
using vesk::platform::selectBackend;

TEST(BackendSelection, ChoosesByVariableThenByDisplay) {
    struct Row {
        const char* requested;
        const char* display;
        BackendKind expected;
    };
    const Row rows[] = {
        {"headless", ":99", BackendKind::Headless},
        {"x11", "", BackendKind::X11},
        {"X11", ":0", BackendKind::X11},
        {"", ":99", BackendKind::X11},
        {"", "", BackendKind::Headless},
        {"wayland", "", BackendKind::Headless},
        {"wayland", ":1", BackendKind::X11},
    };
    for (const Row& row : rows)
        EXPECT_EQ(selectBackend(row.requested, row.display), row.expected) << row.requested << " / " << row.display;
}
