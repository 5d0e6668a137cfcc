-- Pure-Lua packages of the distribution as larger programs: markdown
-- rendering, JSON encoding and decoding, and a part of Penlight.
package.path = "/usr/share/lua/5.1/?.lua;/usr/share/lua/5.1/?/init.lua;" .. package.path
local function try(name)
  local ok, mod = pcall(require, name)
  if not ok then print("missing", name) end
  return ok and mod
end

local markdown = try("markdown")
if markdown then
  print(markdown([[
# Title

Some *emphasis* and **strong** text with `code` and a [link](http://example.com "title").

* item one
* item two
  continued

1. first
2. second

> quoted
> text

    code block
    more

Header 2
--------

A paragraph with <b>html</b> & entities, an ![image](a.png) and a line  
break.
]]))
end

local json = try("dkjson")
if json then
  print(json.encode({a = {1, 2, 3}, b = "x\ny\"z", c = true, d = {e = 1.5, f = json.null}},
    {keyorder = {"a", "b", "c", "d", "e", "f"}, indent = true}))
  local t = json.decode('{"x": [1, 2.5e3, {"y": null}], "z": "\\u00e9\\n", "w": [true, false]}')
  print(t.x[1], t.x[2], t.x[3].y, #t.z, t.w[1], t.w[2])
  print(json.decode("[1, 2"))
end

if try("pl.List") then
  local List = require("pl.List")
  local l = List({3, 1, 2})
  l:sort()
  print(l, l:map(function(x) return x * 10 end), l:reduce("+"))
  local stringx = require("pl.stringx")
  print(table.concat(stringx.split("a,b,,c", ","), "|"), stringx.strip("  hi  "), stringx.title("hello world"))
  local tablex = require("pl.tablex")
  print(tablex.size({a = 1, b = 2}), tablex.count_map({"a", "b", "a"}).a, table.concat(tablex.range(1, 5), " "))
  local pretty = require("pl.pretty")
  print(pretty.write({1, 2, {x = 1, y = {"s"}}}, ""))
  local class = require("pl.class")
  local A = class()
  function A:_init(x) self.x = x end
  function A:get() return self.x end
  local B = class(A)
  function B:get() return self.x * 2 end
  print(A(2):get(), B(3):get(), B:class_of(B(1)), A:class_of(B(1)), B:class_of(A(1)))
  local seq = require("pl.seq")
  print(seq.sum(seq.range(1, 100)), seq.count({1, 2, 3, 2}, function(x) return x == 2 end))
  local OrderedMap = require("pl.OrderedMap")
  local om = OrderedMap()
  om:set("z", 1) om:set("a", 2) om:set("m", 3)
  for k, v in om:iter() do print(k, v) end
  print(require("pl.template").substitute("hello $name, $(1 + 2)", {name = "world"}))
  local Date = require("pl.utils")
  print(select("#", Date.splitv("a b c")))
end
