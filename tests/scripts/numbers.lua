-- Numbers print and parse the same whatever the user's locale.
print(1.5, string.format("%.2f", 2.5), tonumber("1.5"), 1 / 4)
