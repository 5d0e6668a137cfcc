-- lua-markdown over a large document.
local markdown = require("markdown")
local section = [[
## Section header

Some *emphasis*, **strong** text, `code` and a [link](http://example.com "t").
A second line with <b>html</b> & an ampersand and 4 < 5.

* item one
* item two
    * nested item

1. first
2. second

> quoted text
> continues here

    code block line one
    code block line two

]]
local doc = string.rep(section, 150)
local html = markdown(doc)
print(#doc, #html)
