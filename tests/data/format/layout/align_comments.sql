select a as x, -- one
bbbb as y -- two
from t