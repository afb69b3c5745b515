// The demonstration program: one window, no command line.
#include "forms/Forms.h"
#include "testPixelSheet.h"

int main()
{
    TApplication App;
    App.Initialize();
    App.CreateForm(Form_test);
    App.Run();
    return 0;
}
