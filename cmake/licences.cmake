# The licence texts of the open-source components that the program includes, shown by the About
# page's credits. tools/make_licence_texts.sh writes them from the copies Debian ships.
file(GLOB TAMBO_LICENCE_TEXTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/licences/*.txt)
list(SORT TAMBO_LICENCE_TEXTS)
juce_add_binary_data(tambo_licence_texts
    HEADER_NAME TamboLicenceData.h
    NAMESPACE TamboLicenceData
    SOURCES ${TAMBO_LICENCE_TEXTS})
set_target_properties(tambo_licence_texts PROPERTIES POSITION_INDEPENDENT_CODE ON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAMBO_LICENCE_TEXTS})
