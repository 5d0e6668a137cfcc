-- The null renderer's loop returns at once.
Lumbo.run()
print("returned")
