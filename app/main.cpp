#include "app/run.h"

int main() { return app_lib::run(); }
