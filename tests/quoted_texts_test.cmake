# SPDX-License-Identifier: MIT
# The README and the manual quote korvalt's own texts, the greeting, the
# heading and the write error's prefix, as korvalt.cpp writes them.  Each
# text is found by its first word ("Korvalt", "Arguments", "korvalt:"):
# wherever a document has that word, the text must follow from it, not
# followed by its own last character once more ("Korvalt ....").  Each
# document must quote every text at least once, so that a text reworded
# in korvalt.cpp alone fails too.  CONTRIBUTING.md is held to the same
# rule where it quotes them.
# cmake -DSOURCE_DIR=... -P quoted_texts_test.cmake

# Each text by its first word; "korvalt" alone would match the prose.
file(READ "${SOURCE_DIR}/korvalt.cpp" program)
set(texts "")
foreach(word IN ITEMS "Korvalt" "Arguments" "korvalt:")
    string(REGEX MATCHALL "\"${word}[^\"]*\"" quoted "${program}")
    list(REMOVE_DUPLICATES quoted)
    list(LENGTH quoted count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "korvalt.cpp: expected one text that begins with ${word}, "
                            "quoted alike wherever it appears; found [${quoted}]")
    endif()
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" text "${quoted}")
    list(APPEND texts "${word}|${text}")
endforeach()

set(failures "")
foreach(document IN ITEMS README.md korvalt.1.in CONTRIBUTING.md)
    if(NOT EXISTS "${SOURCE_DIR}/${document}")
        if(document STREQUAL "CONTRIBUTING.md")
            continue()
        endif()
        message(FATAL_ERROR "${document} is missing")
    endif()
    file(READ "${SOURCE_DIR}/${document}" content)
    foreach(word_and_text IN LISTS texts)
        string(REPLACE "|" ";" word_and_text "${word_and_text}")
        list(GET word_and_text 0 word)
        list(GET word_and_text 1 text)
        string(LENGTH "${text}" length)
        math(EXPR last "${length} - 1")
        string(SUBSTRING "${text}" ${last} 1 last_char)
        # Each place the word appears, with the rest of its line.
        string(REGEX MATCHALL "${word}[^\n;]*" places "${content}")
        if(NOT places AND NOT document STREQUAL "CONTRIBUTING.md")
            string(APPEND failures "\n${document}: never quotes \"${text}\"")
        endif()
        foreach(place IN LISTS places)
            string(SUBSTRING "${place}" 0 ${length} start)
            string(LENGTH "${place}" place_length)
            set(next "")
            if(place_length GREATER length)
                string(SUBSTRING "${place}" ${length} 1 next)
            endif()
            if(NOT start STREQUAL text OR next STREQUAL last_char)
                string(APPEND failures "\n${document}: \"${place}\" quotes \"${text}\" otherwise")
            endif()
        endforeach()
    endforeach()
endforeach()
if(failures)
    message(FATAL_ERROR "Documents that quote korvalt's texts unlike korvalt.cpp:${failures}")
endif()
