// The mivo program: everything it does is in the shell library.
#include "shell/app/mivo_main.h"

int main(int argc, char** argv) { return mivo_main(argc, argv); }
