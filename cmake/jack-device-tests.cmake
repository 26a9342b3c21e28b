# The engine test runner drives the program's JACK ports from a JACK client of its own, so it
# links libjack (the program itself reaches JACK only through JUCE, which loads it at run time).
# The runner is defined later, in tests/, hence the deferred call.
pkg_check_modules(TAMBO_JACK IMPORTED_TARGET jack)

function(tambo_link_jack_into_engine_tests)
    if(TARGET tambo_tests_engine AND TAMBO_JACK_FOUND)
        target_link_libraries(tambo_tests_engine PRIVATE PkgConfig::TAMBO_JACK)
        target_compile_definitions(tambo_tests_engine PRIVATE TAMBO_TESTS_HAVE_JACK=1)
    endif()
endfunction()

cmake_language(DEFER CALL tambo_link_jack_into_engine_tests)
