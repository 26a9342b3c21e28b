# The look's embedded artwork: the SVG icons and the two logo images (all made by this project;
# tools/make_icons.py writes the icons and tambo_logo_generator the logos).
file(GLOB TAMBO_LOOK_ICONS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/icons/*.svg)
juce_add_binary_data(tambo_look_resources
    HEADER_NAME TamboLookData.h
    NAMESPACE TamboLookData
    SOURCES ${TAMBO_LOOK_ICONS}
            ${CMAKE_SOURCE_DIR}/resources/logos/logo_wide.png
            ${CMAKE_SOURCE_DIR}/resources/logos/logo_square.png)
set_target_properties(tambo_look_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Regenerates the logo PNGs from the drawing code; built only on request:
#   cmake --build build --target tambo_logo_generator && build/tambo_logo_generator resources/logos
add_executable(tambo_logo_generator EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tools/logo_generator/Main.cpp)
target_link_libraries(tambo_logo_generator PRIVATE tambo_look)
