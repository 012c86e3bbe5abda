// The driver's entry point.

#include "driver/driver_main.h"

int main(int argc, char** argv) { return talvoren::driver_main(argc, argv); }
