// placeholder translation unit so the test kit library always has one source
