#include "driver.h"

int main(int argc, char **argv) { return tarvelin_main(argc, argv); }
