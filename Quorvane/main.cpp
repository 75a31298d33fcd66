/*
 * Hands the command line to the shared launcher and returns its exit code.
 */
#include "Quorvane/shell/QuorvaneMain.h"

int main(int argc, char **argv)
{
    return quorvane::runQuorvane(argc, argv);
}
