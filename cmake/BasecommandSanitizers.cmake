# BASECOMMAND_SANITIZE=address,undefined instruments every target of the build and
# stops at the first report.
if(BASECOMMAND_SANITIZE)
    add_compile_options(-fsanitize=${BASECOMMAND_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${BASECOMMAND_SANITIZE})
endif()
