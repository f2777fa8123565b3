/*
 * Runs the app as its development flavour; run's result becomes the exit status.
 */
#include "app/app.h"

int main(int argc, char** argv) { return zentrova::app::run(argc, argv, zentrova::app::Flavour::development); }
