/*
 * Starts the program through the framework's entry macro with this application class.
 */
#include "app/TambourwhirlApplication.h"

START_JUCE_APPLICATION (TambourwhirlApplication)
