# Language standard, warnings and definitions shared by every target.
add_library(zorvik_config INTERFACE)
target_compile_features(zorvik_config INTERFACE cxx_std_20)
target_compile_options(zorvik_config INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers)
target_compile_definitions(zorvik_config INTERFACE
    QT_NO_CAST_TO_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_DISABLE_DEPRECATED_BEFORE=0x060400
    QT_USE_QSTRINGBUILDER
    ZORVIK_VERSION="${PROJECT_VERSION}")
set(CMAKE_CXX_EXTENSIONS OFF)

# Warnings fail the build where asked (CI).
option(ZORVIK_WERROR "Treat warnings as errors" OFF)
if(ZORVIK_WERROR)
    target_compile_options(zorvik_config INTERFACE -Werror)
endif()

# lld links the large test programs several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" ZORVIK_HAVE_LLD)
if(ZORVIK_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
endif()
