# The layers' includes, checked before anything of a layer compiles.
#
# A layer finds another layer's headers only through the include root of a library it links (see
# tambo_add_layer), but the compiler also takes a path that climbs out of the including file's
# folder ("../views/TrackTileRules.h" from src/engine), an absolute path, or one named by a macro,
# whatever the target links. tambo_layer_check (tools/layer_check) refuses those, and any include
# whose first folder names a layer or test area that the code may not use, with the file, the
# line and the rule. Each folder's check is a step of its own that the folder's targets wait for;
# it runs again only when one of the folder's files changes, and takes milliseconds.

set(TAMBO_LAYER_ORDER base engine project online look controls views main app)
set(TAMBO_LAYER_PICTURE "base <- engine, project, online, look, controls <- views <- main <- app")
# The first folders an include is checked against: the layers, the tests' shared folders, and the
# source tree's own top folders (never an include root, so never a way in).
set(TAMBO_LAYER_GUARDED ${TAMBO_LAYER_ORDER} support helpers src tests bench tools)

add_executable(tambo_layer_check ${CMAKE_SOURCE_DIR}/tools/layer_check/LayerCheck.cpp)
# A plain program that the build runs: without the directory's sanitizer and linker options.
set_target_properties(tambo_layer_check PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(tambo_layer_check PRIVATE -Wall -Wextra)
endif()

# The layers a layer may use, itself included, in the order of TAMBO_LAYER_ORDER (tambo_add_layer
# records them from its USES).
function(tambo_layer_closure out layer)
    get_property(closure GLOBAL PROPERTY TAMBO_LAYER_CLOSURE_${layer})
    set(${out} ${closure} PARENT_SCOPE)
endfunction()

function(tambo_record_layer_closure layer)
    set(reached ${layer})
    foreach(use ${ARGN})
        if(use MATCHES "^tambo_(.+)$")
            tambo_layer_closure(below ${CMAKE_MATCH_1})
            list(APPEND reached ${below})
        endif()
    endforeach()
    set(closure)
    foreach(name ${TAMBO_LAYER_ORDER})
        if(name IN_LIST reached)
            list(APPEND closure ${name})
        endif()
    endforeach()
    set_property(GLOBAL PROPERTY TAMBO_LAYER_CLOSURE_${layer} ${closure})
endfunction()

# tambo_check_includes(<name> FOLDER <folder> MAY <first folders...> TARGETS <targets...>)
# checks every file under the folder, in its subfolders too and whatever its extension (a .tpp,
# .inl or .ipp beside the sources is included as well as a header), before the targets compile.
function(tambo_check_includes name)
    cmake_parse_arguments(CHECK "" "FOLDER" "MAY;TARGETS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CHECK_FOLDER}/*)
    list(SORT sources)

    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CHECK_FOLDER})
    list(JOIN CHECK_MAY ", " may_text)
    list(JOIN CHECK_MAY "," may)
    list(JOIN TAMBO_LAYER_GUARDED "," guarded)
    if(NOT CHECK_MAY)
        set(may_text "none of the layers")
    endif()
    set(rule "In ${folder}, an include names another folder only as \"<folder>/Name.h\", never by \"..\" or an absolute path, and only these: ${may_text}. The layers: ${TAMBO_LAYER_PICTURE}. The tests of an area keep to its layer, with support and helpers.")

    # The arguments go into a file (rewritten only when they change), so that a refusal is not
    # buried under a command line naming every file of the folder.
    set(stamp ${CMAKE_BINARY_DIR}/layer_check/${name}.checked)
    set(arguments ${CMAKE_BINARY_DIR}/layer_check/${name}.args)
    list(JOIN sources "\n" source_lines)
    file(CONFIGURE OUTPUT ${arguments} CONTENT "--rule=${rule}\n--may=${may}\n--guarded=${guarded}\n--stamp=${stamp}\n${source_lines}\n" @ONLY)
    add_custom_command(OUTPUT ${stamp}
        COMMAND tambo_layer_check @${arguments}
        DEPENDS tambo_layer_check ${arguments} ${sources}
        COMMENT "Checking the includes of ${folder}"
        VERBATIM)
    add_custom_target(tambo_layer_check_${name} DEPENDS ${stamp})
    foreach(target ${CHECK_TARGETS})
        if(TARGET ${target})
            add_dependencies(${target} tambo_layer_check_${name})
        endif()
    endforeach()
endfunction()

# The tests, benchmarks and tools keep to the layers as the program does: the runner of
# tests/<area> may name its own layer and those below (in src/ and in tests/), the shared support
# and the helpers; the benchmarks and the pictures tool link the main layer. Their targets are
# made in their own folders, after this file, hence the deferred call.
function(tambo_check_test_and_tool_includes)
    tambo_layer_closure(main_layers main)
    tambo_layer_closure(look_layers look)

    if(TAMBO_BUILD_TESTS)
        get_directory_property(areas DIRECTORY ${CMAKE_SOURCE_DIR}/tests DEFINITION TAMBO_TEST_AREAS)
        foreach(area ${areas})
            tambo_layer_closure(area_layers ${area})
            tambo_check_includes(tests_${area} FOLDER ${CMAKE_SOURCE_DIR}/tests/${area}
                MAY ${area_layers} support helpers TARGETS tambo_tests_${area})
        endforeach()
        tambo_check_includes(tests_support FOLDER ${CMAKE_SOURCE_DIR}/tests/support MAY base support TARGETS tambo_test_support)
        tambo_check_includes(tests_helpers FOLDER ${CMAKE_SOURCE_DIR}/tests/helpers
            MAY ${main_layers} support helpers TARGETS tambo_save_child tambo_loop_save_child tambo_jack_device_lock)
        tambo_check_includes(tools_pictures FOLDER ${CMAKE_SOURCE_DIR}/tools/pictures MAY ${main_layers} support TARGETS tambo_pictures)
    endif()

    if(TAMBO_BUILD_BENCH)
        get_directory_property(benches DIRECTORY ${CMAKE_SOURCE_DIR}/bench BUILDSYSTEM_TARGETS)
        tambo_check_includes(bench FOLDER ${CMAKE_SOURCE_DIR}/bench MAY ${main_layers} support TARGETS ${benches})
    endif()

    tambo_check_includes(tools_logo_generator FOLDER ${CMAKE_SOURCE_DIR}/tools/logo_generator MAY ${look_layers} TARGETS tambo_logo_generator)
    tambo_check_includes(tools_drumsynth FOLDER ${CMAKE_SOURCE_DIR}/tools/drumsynth TARGETS tambo_drumsynth)
endfunction()

cmake_language(DEFER CALL tambo_check_test_and_tool_includes)
