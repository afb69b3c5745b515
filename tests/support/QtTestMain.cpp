// GoogleTest main for the window tests: one application object (and with it the
// Qt application) for the whole run, on the offscreen platform unless told.
#include <pixelsheet/forms/Forms.h>

#include <QByteArray>
#include <QtGlobal>
#include <gtest/gtest.h>

using namespace pixelsheet;
using namespace pixelsheet::forms;

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    TApplication App;
    App.Initialize();
    return RUN_ALL_TESTS();
}
