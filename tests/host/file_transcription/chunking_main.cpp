/*
 * Runs the chunking tests against their own runtime folder, set before Qt starts.
 */
#include "host/file_transcription/test_folders.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    vesk::test::useOwnRuntimeFolder();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
