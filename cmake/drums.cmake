# The drum-pad samples of the five built-in kits.
#
# The WAV files in resources/drums are written by our own synthesiser, tools/drumsynth. They are
# committed so that a build needs no extra step; after changing the synthesiser, regenerate them
# with `cmake --build build --target drum_samples` and commit the result.
add_executable(tambo_drumsynth ${CMAKE_SOURCE_DIR}/tools/drumsynth/drumsynth.cpp)
set_target_properties(tambo_drumsynth PROPERTIES EXCLUDE_FROM_ALL TRUE)
add_custom_target(drum_samples
    COMMAND tambo_drumsynth --report ${CMAKE_SOURCE_DIR}/resources/drums
    DEPENDS tambo_drumsynth
    COMMENT "Synthesising the drum samples into resources/drums"
    VERBATIM)

file(GLOB TAMBO_DRUM_SAMPLES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/drums/*.wav)
list(SORT TAMBO_DRUM_SAMPLES)
juce_add_binary_data(tambo_drum_samples NAMESPACE DrumSamples HEADER_NAME DrumSamples.h SOURCES ${TAMBO_DRUM_SAMPLES})
set_target_properties(tambo_drum_samples PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The binary-data step only watches its file list; reconfiguring when a sample changes rewrites
# that list, so regenerated samples are embedded again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAMBO_DRUM_SAMPLES})
