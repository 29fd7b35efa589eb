# listferry_warnings(target): the house warning set; errors when WARNINGS_AS_ERRORS is on (CI).
function(listferry_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                             -Wold-style-cast -Wcast-align -Woverloaded-virtual
                                             # g++ 12 misreads Asio's coroutine frame allocator as a
                                             # new/delete mismatch.
                                             -Wno-mismatched-new-delete)
    if(WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
