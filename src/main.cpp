/*
 * Hands the command line to run and returns its exit status.
 */
#include "app.h"

int main(int argc, char** argv) { return tavori::run(argc, argv); }
