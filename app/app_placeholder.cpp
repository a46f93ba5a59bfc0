// The program's library; its modules land beside this file.
