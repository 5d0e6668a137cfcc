-- Pure-Lua libraries from Debian run unchanged and print what they print
-- under stock: markdown, dkjson, penlight's List/stringx/tablex/pretty.
local markdown = require("markdown")

local documents = {
[[
# Title

Some *emphasis*, **strong** text and `code`.

* item one
* item two with [a link](http://example.com "Example")
* item three

1. first
2. second

> A quote
> over two lines

    indented code block
    with <html> & entities

A paragraph with a<br>tag, an & ampersand, and a reference [link][ref].

[ref]: http://example.org/ref  "Ref Title"
]],
[[
Setext Header
=============

Second Level
------------

- nested
    - deeper
        - deepest

***

Auto link <http://auto.example.com> and mail <someone@example.com>.
Escapes: \*not emphasis\* and 4 < 5 > 3.

![image](/path/to/img.png "Image Title")

<div>
raw html block
</div>
]],
string.rep("Paragraph with _under_ and *star* emphasis, `inline code` and text.\n\n", 30) ..
  "## Closing ##\n\nLast line.",
}
for i, doc in ipairs(documents) do
  print("markdown " .. i)
  print(markdown(doc))
end

local json = require("dkjson")
local value = {
  name = "Lumbo", list = {1, 2.5, -3e10, "four", true, false},
  nested = {a = {b = {c = "deep"}}, empty = {}},
  text = "quote \" backslash \\ newline \n tab \t unicode \226\130\172 ctrl \1",
}
local keyorder = {"name", "list", "nested", "a", "b", "c", "empty", "text"}
local encoded = json.encode(value, {indent = true, keyorder = keyorder})
print(encoded)
local decoded, pos, err = json.decode(encoded)
print("decoded", pos, err, decoded.name, decoded.list[3], decoded.nested.a.b.c, decoded.text == value.text)
print(json.encode(json.decode('[1, 2, {"x": null}, "\\u00e9\\ud83d\\ude00", 1e-5, -0.5]'), {keyorder = {"x"}}))
print(json.decode('{"bad": }'))
print(json.decode('[1, 2'))

local List = require("pl.List")
local stringx = require("pl.stringx")
local tablex = require("pl.tablex")
local pretty = require("pl.pretty")

local l = List{5, 3, 8, 1}
print(l, l:map(function(x) return x * 2 end), l:filter(function(x) return x > 2 end))
print(List{3, 1, 2}:sort(), l:reverse(), l:slice(2, 3), l:index(8), l:contains(3))
print(List.range(1, 10, 3), List{"a", "b"}:join(","))
print(stringx.split("a,b,,c", ","), stringx.strip("  padded  "), stringx.startswith("hello", "he"))
print(stringx.replace("aXbXc", "X", "--"), stringx.center("mid", 9, "*"), stringx.title("hello world"))
print(stringx.splitlines("one\ntwo\r\nthree"), stringx.count("banana", "an"), stringx.shorten("a long sentence", 8))
print(tablex.size({a = 1, b = 2, 3}), tablex.deepcompare({1, {2}}, {1, {2}}), tablex.find({10, 20}, 20))
print(pretty.write(List(tablex.keys({z = 1, a = 2, m = 3})):sort(), ""))
print(pretty.write({1, 2, {3, "x"}, "y"}))
print(pretty.write(tablex.map(function(x) return x * x end, {1, 2, 3}), ""))
print(pretty.write({key = "value"}))
local t = pretty.read("{1, 2, three = 3}")
print(t[1], t[2], t.three)
print(pretty.read("{os.exit()}"))
